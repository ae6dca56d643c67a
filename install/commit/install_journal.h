#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "install/commit/journal_record.h"
#include "install/fs/file_io.h"
#include "install/fs/own_file.h"

// The largest journal an install writes: an append that would make it
// larger fails the install instead, so that a larger file at the journal's
// name is none of this installer's. Every entry of the commit takes a
// record of its path and identity, a few hundred bytes at most for the
// paths of a real package: 16 MiB are tens of thousands of entries, more
// than a reinstall of a large tree of small files has, and still read in
// a moment.
inline constexpr std::uint64_t kLargestJournal = 16u << 20;

// The record an install keeps of its changes while it runs, beside
// Humwell's list (data/.humwell-install-journal), so that the next install
// can put right what a killed one left. Each record reaches the disk
// before the change it describes can:
//
// - the start (the install's id, its targets and the folders where its
//   temporary names can appear), flushed before the first change;
// - each entry the install puts in place in the commit, once its new
//   content is whole under its temporary name: a new file or folder, or new
//   content for one that is there, with the identity (file_io.h) of what
//   the install made. These are flushed together as the commit begins,
//   before the first of them gets its final name. One of them is marked
//   as the commit point (install_committed.h): the entry whose rename
//   commits the install;
// - the commit: every entry is in place and on the disk, the list too;
// - undoing begun after the commit point was in place;
// - whether the mending of a killed install finishes or undoes it, before
//   it changes anything, so that a mending killed itself is carried on the
//   same way.
//
// Every record carries its length and the CRC-32 of its bytes: a power cut
// in the middle of an append can leave the file's new length with part of
// the record, or zeros, and such a record must never be read as a shorter
// whole one. The first record that fails its check ends the journal.
//
// The journal is removed once the install is on the disk, or undone.
// Paths are kept relative to Humwell's folder.
class InstallJournal {
public:
    // Starts the journal of install `id` in `installDir`, which puts
    // `targets` in place; `scanFolders` and `scanTrees` are where the
    // install's temporary names can appear (in the folder itself, or
    // anywhere beneath it).
    std::error_code Begin(const std::filesystem::path& installDir, const std::string& id,
                          const InstallTargets& targets,
                          const std::vector<std::filesystem::path>& scanFolders,
                          const std::vector<std::filesystem::path>& scanTrees);
    // Takes up the journal a killed install left, to record how it is
    // mended; `wholeBytes` and `file` as ReadJournal found them: another
    // file at its name since gives FileIoError::NotTheFileRead and is
    // left as it is.
    std::error_code Resume(const std::filesystem::path& installDir, std::uint64_t wholeBytes,
                           const FileIdentity& file);
    // Entry `n` of the commit: `made` (under its temporary name) becomes
    // `target`, which is new, or which it replaces. The commit point is
    // marked as such: it replaces `target`, and its rename commits the
    // install. `replaced`: the identity of what a replacement replaces, as
    // the install found it (ReplacedRecord).
    std::error_code RecordEntry(unsigned n, const std::filesystem::path& target,
                                const FileIdentity& made, bool replaces,
                                bool commitPoint = false,
                                const std::optional<FileIdentity>& replaced = std::nullopt);
    // The commit point found to be another file than the one first
    // recorded as what it replaces (`replaced`), flushed before that file
    // is kept: the later record is the one the mending goes by.
    std::error_code RecordCommitPointReplaces(const FileIdentity& replaced);
    // Flushes the entry records; called as the commit begins.
    std::error_code Flush();
    std::error_code RecordCommitted();
    // Undoing begins although the commit point may be in place already.
    std::error_code RecordUndoing();
    // Removes the journal once its install is on the disk or undone.
    std::error_code Finish();
    const std::filesystem::path& InstallDir() const { return m_installDir; }
    // What this journal has recorded of the commit so far: its commit
    // point, and whether the commit or the undoing was recorded (an append
    // that failed is not counted). Entries are not kept here.
    const JournalContents& Recorded() const { return m_recorded; }

private:
    std::error_code Append(const std::string& record, bool flush);

    std::filesystem::path m_installDir;
    JournalContents m_recorded;
    AppendOnlyFile m_file;
    std::uint64_t m_size = 0; // the bytes the journal holds
    bool m_begun = false; // the journal file exists
};

// The journal in `installDir`, if there is one. A record that fails its
// check, and anything after it, is ignored. The file is read only if it is
// a plain file of one name, opened without following a link or waiting,
// and trusted only from its author: owned by the installing user, or by
// root (Administrators or SYSTEM, for an elevated run's), and writable by
// no one else (JournalContents::author; else untrusted, writtenByAnother).
std::optional<JournalContents> ReadJournal(const std::filesystem::path& installDir);

