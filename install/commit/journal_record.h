#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/fs/entry_author.h"
#include "install/fs/file_identity.h"

// The records of an install's journal (install_journal.h), as bytes: made
// for the journal's writer, read back by ParseJournal, without any file.
// Each is framed as journal_format.h lays out (its length, a checksum, its
// tag); here is what each says, and which records are trusted. A path is
// kept as its bytes relative to Humwell's folder (UTF-8 under the Windows
// port), with "/" between its components.

// What an install puts in Humwell's folder, as full paths: the data file,
// the image and the ambience's audio folder. Besides them it changes only
// Humwell's list, whose content it replaces.
struct InstallTargets {
    std::filesystem::path dataFile, imageFile, audioFolder;
};

// The records of an install in `installDir`: its start (the format, the
// install's `id` and its targets), each folder where its temporary names
// can appear (in the folder itself, or anywhere beneath it), entry `n` of
// its commit (`made`, under its temporary name, becomes `target`, which is
// new or which it replaces; the commit point, whose rename commits the
// install, is marked as such), the commit and undoing begun.
std::string StartRecord(const std::filesystem::path& installDir, const std::string& id,
                        const InstallTargets& targets);
std::string ScanFolderRecord(const std::filesystem::path& installDir,
                             const std::filesystem::path& folder);
std::string ScanTreeRecord(const std::filesystem::path& installDir,
                           const std::filesystem::path& tree);
std::string EntryRecord(const std::filesystem::path& installDir, unsigned n,
                        const std::filesystem::path& target, const FileIdentity& made,
                        bool replaces, bool commitPoint = false);
// What entry `n`, a replacement recorded just before, replaces: the
// identity of the entry under its final name as the install found it,
// which keeps it under its kept name (a second link, or the link itself
// moved aside, has that identity), so that the mending puts back only
// what still has it.
std::string ReplacedRecord(unsigned n, const FileIdentity& replaced);
std::string CommittedRecord();
std::string UndoingRecord();

// One entry of an install's commit, as its journal records it.
struct JournalEntry {
    std::filesystem::path target; // full path
    FileIdentity made;            // what the install made for it
    bool replaces = false;        // false: the target was new
    // For a replacement, what it replaced (ReplacedRecord); nothing in a
    // journal of a version that did not record it.
    std::optional<FileIdentity> replaced;
};

// What a journal says: read back from one a killed install left, or what an
// install running has recorded in its own.
struct JournalContents {
    std::string id; // empty when the journal's start never reached the disk
    InstallTargets targets; // full paths, when there is an id
    std::vector<std::filesystem::path> scanFolders, scanTrees; // full paths
    std::map<unsigned, JournalEntry> entries;                  // by n
    // The entry whose rename commits the install, as the journal marks
    // it. A journal written before commit points were marked has none: its
    // commit point is its last entry where that is new content for the list
    // (that version staged the list last, and not at all for an ambience
    // listed already, whose reinstall then has no commit point).
    std::optional<unsigned> commitPoint;
    bool committed = false;
    bool undoing = false;
    std::uint64_t wholeBytes = 0; // up to the end of the last whole record
    FileIdentity file;            // the journal's own file, as it was read
    EntryAuthor author;           // who could have written it (ReadJournal's)
    // Not empty when a whole record says what no install of this installer
    // writes (a path outside the install's targets, an id of another form),
    // or what is at the journal's name is not a journal of this installer
    // (a link, a FIFO, a file with other names, one larger than any it
    // writes) or cannot be read: nothing it says may then be acted on.
    std::string untrusted;
    // Untrusted for its author: owned by another user, or another may
    // change it (author names the owner).
    bool writtenByAnother = false;
};

// What the journal `bytes` of an install in `installDir` says. The first
// record that fails its check (a torn one) ends the journal; `untrusted` as
// above, but for a whole record only (the file is ReadJournal's). Linear in
// the size of `bytes`; never fails.
JournalContents ParseJournal(const std::filesystem::path& installDir, const std::string& bytes);
