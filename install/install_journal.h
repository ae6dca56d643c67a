#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "install/file_io.h"

// The record an install keeps of its changes while it runs, beside
// Humwell's list (data/.humwell-install-journal), so that the next install
// can put right what a killed one left. Each record reaches the disk
// before the change it describes can:
//
// - the start (the install's id and the folders where its temporary names
//   can appear), flushed before the first change;
// - each file or folder about to be made in place in a folder that was
//   there before (what is made inside a new folder goes with that folder),
//   flushed before it is made;
// - each file that gets new content under a temporary name; these are
//   flushed together as the commit begins, before any old content is kept
//   under a temporary name;
// - the commit: every file is in place and on the disk, the list too;
// - undoing begun after the last replacement was in place;
// - whether the mending of a killed install finishes or undoes it, before
//   it changes anything, so that a mending killed itself is carried on the
//   same way.
//
// The install counts as done from the instant its last replacement (the
// list) is in place: a killed install is finished from there on, undone
// before it.
//
// The journal is removed once the install is on the disk, or undone.
// Paths are kept relative to Humwell's folder.
class InstallJournal {
public:
    // Starts the journal of install `id` in `installDir`; `scanFolders` and
    // `scanTrees` are where the install's temporary names can appear (in
    // the folder itself, or anywhere beneath it).
    std::error_code Begin(const std::filesystem::path& installDir, const std::string& id,
                          const std::vector<std::filesystem::path>& scanFolders,
                          const std::vector<std::filesystem::path>& scanTrees);
    // Takes up the journal a killed install left, to record how it is
    // mended; `wholeBytes` as ReadJournal found them.
    std::error_code Resume(const std::filesystem::path& installDir, std::uint64_t wholeBytes);
    std::error_code RecordMade(const std::filesystem::path& path);
    // A path recorded as made that turned out to be there already.
    std::error_code RecordNotMade(const std::filesystem::path& path);
    std::error_code RecordReplacement(unsigned n, const std::filesystem::path& target);
    // Flushes the replacement records; called as the commit begins.
    std::error_code Flush();
    std::error_code RecordCommitted();
    // Undoing begins although the last replacement is in place already.
    std::error_code RecordUndoing();
    // Removes the journal once its install is on the disk or undone.
    std::error_code Finish();
    const std::filesystem::path& InstallDir() const { return m_installDir; }

private:
    std::error_code Append(char tag, const std::string& payload, bool flush);
    std::string Relative(const std::filesystem::path& path) const;

    std::filesystem::path m_installDir;
    AppendOnlyFile m_file;
    bool m_begun = false; // the journal file exists
};

// What a journal left by a killed install says, read back.
struct JournalContents {
    std::string id; // empty when the journal's start never reached the disk
    std::vector<std::filesystem::path> scanFolders, scanTrees; // full paths
    std::vector<std::filesystem::path> made;                   // in the order made
    std::map<unsigned, std::filesystem::path> replacements;    // by n: the target
    bool committed = false;
    bool undoing = false;
    std::uint64_t wholeBytes = 0; // up to the end of the last whole record
};

// The journal in `installDir`, if there is one. A record cut short by the
// kill, and anything after it, is ignored.
std::optional<JournalContents> ReadJournal(const std::filesystem::path& installDir);
