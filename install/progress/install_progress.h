#pragma once

#include <cstdint>
#include <filesystem>

#include <wx/string.h>

// A file of Humwell's that another program holds open, met by the commit
// after its copy: a Humwell started while the package was copied holds the
// audio files it plays, and Windows then renames nothing over them.
struct FileInUseAtCommit {
    std::filesystem::path file; // in Humwell's folder, by its final name
    wxString program;           // as Restart Manager names it; empty when it cannot tell
    wxString message;           // for the user: the file, the program and what to click
};

// The user's answer to a FileInUseAtCommit.
enum class FileInUseAnswer {
    NotAsked, // no one to ask: the commit fails and is undone, as any failure
    Retry,    // closed now: the commit tries again, with nothing of the copy lost
    Cancel,   // the install is undone, as a cancel before the commit would be
};

// What an install reports while it copies. Every call comes from the thread
// that runs the install; the receiver decides how often to show anything.
class InstallProgress {
public:
    virtual ~InstallProgress() = default;
    // Once, before the first byte, with the number of bytes to copy in all.
    virtual void OnStart(std::uint64_t totalBytes) { (void)totalBytes; }
    // Before each file is copied, with the file's place in the package.
    virtual void OnFile(const std::filesystem::path& source) { (void)source; }
    // After each piece of a file, with the bytes copied so far in all.
    virtual void OnBytes(std::uint64_t bytesDone) { (void)bytesDone; }

    // Asked by the install between files, between pieces of a file and while
    // it waits for another install. Once it answers true the install stops
    // and undoes what it did, unless its commit has begun. Called on the
    // install's thread: an implementation must be safe to call from there.
    virtual bool CancelRequested() { return false; }
    // Another install holds the same Humwell folder: this one waits for it,
    // asking CancelRequested meanwhile, and goes on once it is free.
    virtual void OnWaitingForOtherInstall() {}
    // The commit has begun: from here on the install runs to its end and
    // no longer asks CancelRequested.
    virtual void OnCommitStarted() {}
    // The commit met a file that another program holds, and went on trying
    // for a few seconds in vain. Everything staged stays as it is while the
    // receiver asks the user, on the install's thread, which waits for the
    // answer. A receiver that asks must answer Cancel once CancelRequested
    // would say true, so that a window being closed is never left waiting.
    virtual FileInUseAnswer OnFileInUseAtCommit(const FileInUseAtCommit& inUse)
    {
        (void)inUse;
        return FileInUseAnswer::NotAsked;
    }
    // The install is in place and on the disk: it counts as done from here
    // on, whatever becomes of the process. What follows only tidies up (the
    // old contents kept for undoing go, which frees their space and can take
    // a while after gigabytes), so the user can be told of the success now.
    virtual void OnInstalled() {}
};

