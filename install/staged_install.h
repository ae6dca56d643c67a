#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "install/file_io.h"

class FileCopyPool;
class InstallJournal;
class InstallProgress;

// Changes to a folder tree that take effect all together or not at all.
//
// A new file or folder is made in its place at once and removed again if the
// install fails. New content for an existing file goes under a temporary name
// beside it and replaces the old file only in Commit, once everything has
// been written, with one atomic rename: the old file holds its old content
// until that instant, and stays reachable under a second temporary name
// until the install is on the disk, so that undoing can put it back with
// another atomic rename. Each failure is logged with wxWidgets' wording
// and the system's reason.
//
// With a journal, every change is recorded there before it can reach the
// disk, so that the next install can put right what a killed one left
// (install_journal.h); the journal is removed once the install is on the
// disk or undone.
//
// Once the progress receiver asks to cancel, every change still to come
// fails without a log entry, a copy stops between two pieces of its file,
// and Cancelled() is true; the caller then rolls back as for any failure.
//
// New files in folders the install made may be copied on the copy thread
// (file_copy_pool.h); FinishCopies waits for them, and Commit and Rollback do
// so first.
class StagedInstall {
public:
    explicit StagedInstall(InstallProgress* progress = nullptr, InstallJournal* journal = nullptr);
    // Undoes everything unless Commit succeeded.
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // The id in this install's temporary names (temporary_names.h).
    const std::string& Id() const { return m_id; }

    // Makes the folder unless it is one already (its parent must exist).
    bool EnsureDirectory(const std::filesystem::path& folder);
    // Copies a regular file's contents to `to`.
    bool PlaceFileCopy(const std::filesystem::path& from, const std::filesystem::path& to);
    // Makes `to` a symbolic link with the same target as `link`.
    bool PlaceLinkCopy(const std::filesystem::path& link, const std::filesystem::path& to);
    // Writes `bytes` as the new content of `to`, keeping its permissions,
    // flushed to the disk before Commit can put it in place.
    bool PlaceBytes(const std::filesystem::path& to, std::string_view bytes);

    // Waits for the copies under way on the copy thread, reporting their
    // progress meanwhile; false (and logged) when one of them failed.
    bool FinishCopies();
    // Flushes everything to the disk, then puts every replacement in place
    // in the order they were staged. The last one staged goes in last, once
    // all before it is on the disk: it is the install's commit (the list).
    // On a failure everything is undone and the result is false.
    bool Commit();
    // Removes what was made and restores what was replaced.
    void Rollback();
    // False when undoing left something behind (each case is logged).
    bool RolledBackCleanly() const { return m_cleanRollback; }
    // True once a change was stopped because cancelling was asked for.
    bool Cancelled() const { return m_cancelled; }

private:
    struct Replacement {
        std::filesystem::path target;
        std::filesystem::path staged; // the new content, until Commit
        std::filesystem::path kept;   // the old content, from Commit until the end
        bool inPlace = false;
        bool keptOld = false; // false when the target was gone by the commit
    };

    // Makes `to` with `make`, or, where `to` exists, makes its new version
    // under a temporary name beside it, to be put in place by Commit.
    template <class Make>
    std::error_code Place(const std::filesystem::path& to, Make make);
    // Records a new entry in a folder that was there before, if it is new.
    std::error_code RecordIfNew(const std::filesystem::path& path, bool& recorded);
    std::error_code StageReplacement(const std::filesystem::path& target,
                                     const std::filesystem::path& staged);
    // Makes every change so far durable, as m_flushes plans it (logged on
    // failure).
    std::error_code MakeChangesDurable();
    // The end of a commit or of an undo: the journal goes once it is done.
    void FinishJournal();
    // Whether `path` lies in a folder this install made (by its name).
    bool InMadeFolder(const std::filesystem::path& path);
    // Removes a file, or a folder with all it holds, that undoing leaves.
    void RemoveLeftover(const std::filesystem::path& path);
    // Counts a copied piece; false when the copy is to stop.
    bool CountBytes(std::uint64_t bytes);
    // Asks the progress receiver, and remembers a yes.
    bool CancelRequested();
    // Hands a new file in a made folder to the copy thread, if it has room.
    bool HandToHelper(const std::filesystem::path& from, const std::filesystem::path& to);
    // Logs the copy thread's first failure, once; false when there was one.
    bool HelperSucceeded();

    InstallProgress* m_progress;
    InstallJournal* m_journal;
    std::uint64_t m_bytesDone = 0;
    std::string m_id; // in every temporary name of this install
    // Every folder changed, and each copy's flush where its file system
    // needs one of its own.
    FlushPlan m_flushes;
    // Only what lies outside the folders this install made: undoing a made
    // folder removes everything in it, so that memory does not grow with
    // the number of files copied into new folders.
    std::set<std::filesystem::path> m_createdFolders;
    std::vector<std::filesystem::path> m_createdFiles;
    std::filesystem::path m_lastMadeFolder; // the last folder InMadeFolder found
    std::vector<Replacement> m_replacements;
    std::unique_ptr<FileCopyPool> m_copies; // made with the first file it can take
    bool m_helperFailureLogged = false;
    bool m_finished = false;
    bool m_cleanRollback = true;
    bool m_cancelled = false;
};
