#pragma once

#include <set>
#include <string>
#include <vector>

namespace test {

// Reads what `strace -f -y` saw an install do to Humwell's folder and says
// where a change could still have been lost to a power cut: the calls that
// write (a file made or written, a folder's entries made, renamed or
// removed) against the calls that flush (`fsync`, `fdatasync`, `syncfs`).
// What the install must hold to:
//
// - the journal is on the disk, content and name, before the first other
//   change;
// - every file's content is on the disk before any file gets its final name
//   by a rename, and everything is before the commit (the last such rename:
//   the list), apart from the entries of the folder it renames in;
// - that folder is flushed after the commit, before the journal's next
//   record says the install is done;
// - everything is on the disk before the journal is removed, and before
//   "Installed" is printed.
//
// The trace is of one process (its threads included) that prints its
// outcome on its standard output.
class FlushTrace {
public:
    // `root` is Humwell's folder: calls on paths outside it are ignored.
    FlushTrace(const std::string& traceText, const std::string& root);

    // Each rule broken, with the call that broke it.
    const std::vector<std::string>& Violations() const { return m_violations; }
    // Where the commit renamed to, empty when there was none.
    const std::string& CommitTarget() const { return m_commitTarget; }
    bool PrintedInstalled() const { return m_printedInstalled; }
    // The `fsync`/`fdatasync` calls on files (not folders) beneath `folder`.
    int FileFlushesBeneath(const std::string& folder) const;
    // The files (not folders) those calls flushed, in order, each under the
    // name it had then.
    const std::vector<std::string>& FileFlushes() const { return m_fileFlushes; }

private:
    struct Call {
        std::string line, name, result;
        std::vector<std::string> args;
    };
    void Replay(const std::vector<Call>& calls);
    void Apply(const Call& call);
    bool Inside(const std::string& path) const;
    void Changed(const std::string& path, const Call& call);
    void Violation(const std::string& rule, const Call& call);
    std::string DirtyList(bool filesOnly, const std::string& exceptFolder = {}) const;

    std::string m_root, m_journal;
    std::set<std::string> m_dirtyFiles, m_dirtyFolders;
    std::set<std::string> m_folders; // every folder seen, to tell a folder's flush from a file's
    std::vector<std::string> m_fileFlushes;
    std::vector<std::string> m_violations;
    std::string m_commitTarget;
    std::size_t m_commitIndex = 0; // of the call, from 1; 0 for none
    std::size_t m_index = 0;
    bool m_firstChangeSeen = false;
    bool m_awaitingCommitFolder = false;
    bool m_printedInstalled = false;
};

} // namespace test
