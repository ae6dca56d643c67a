/*
 * Writes the journal through one append-only file and reads back one left behind. Begin creates
 * the file, or Resume reopens it, before records are appended; RecordEntry leaves its records
 * unflushed until Flush, while the commit and undoing records are flushed at once. m_recorded
 * follows only appends that succeeded, and Finish closes the file and removes it by name.
 * ReadJournal stands apart from that object: it checks whether the file could be read and who may
 * write it before ParseJournal sees a byte.
 */
#include "install/commit/install_journal.h"

#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/fs/held_folder.h"

namespace fs = std::filesystem;

// The journal's file; its records are journal_record.cpp's.

std::error_code InstallJournal::Append(const std::string& record, bool flush)
{
    if (std::error_code refused = NoteChange("journal record"))
        return refused;
    // Checked before the write, so a record that would pass the limit leaves the file as it was;
    // reaching kLargestJournal exactly is allowed.
    if (m_size + record.size() > kLargestJournal)
        return make_error_code(FileIoError::TooLarge);
    std::error_code error = m_file.Append(record);
    if (!error)
        m_size += record.size();
    if (!error && flush)
        error = m_file.Flush();
    return error;
}

std::error_code InstallJournal::Begin(const fs::path& installDir, const std::string& id,
                                      const InstallTargets& targets,
                                      const std::vector<fs::path>& scanFolders,
                                      const std::vector<fs::path>& scanTrees)
{
    m_installDir = installDir;
    const fs::path journal = JournalPath(installDir);
    if (std::error_code refused = NoteChange("journal made"))
        return refused;
    if (std::error_code error = m_file.Create(journal))
        return error;
    // Set as soon as the file exists, so that Finish tries to remove it even when writing or
    // flushing the start fails below.
    m_begun = true;
    // Start, folder and tree records go out in one append and one flush; the start comes first
    // because Take refuses any other record before it.
    std::string start = StartRecord(installDir, id, targets);
    for (const fs::path& folder : scanFolders)
        start += ScanFolderRecord(installDir, folder);
    for (const fs::path& tree : scanTrees)
        start += ScanTreeRecord(installDir, tree);
    if (start.size() > kLargestJournal)
        return make_error_code(FileIoError::TooLarge);
    std::error_code error = m_file.Append(start);
    m_size = start.size();
    if (!error)
        error = m_file.Flush();
    if (!error)
        error = FlushFolder(journal.parent_path()); // the journal's own name
    return error;
}

std::error_code InstallJournal::Resume(const fs::path& installDir, std::uint64_t wholeBytes,
                                       const FileIdentity& file)
{
    m_installDir = installDir;
    if (std::error_code refused = NoteChange("journal taken up"))
        return refused;
    if (std::error_code error = m_file.OpenAfter(JournalPath(installDir), wholeBytes, file))
        return error;
    m_begun = true;
    // Counting goes on from the whole records alone; bytes of a torn tail are not counted towards
    // kLargestJournal.
    m_size = wholeBytes;
    return {};
}

std::error_code InstallJournal::RecordEntry(unsigned n, const fs::path& target,
                                            const FileIdentity& made, bool replaces,
                                            bool commitPoint,
                                            const std::optional<FileIdentity>& replaced)
{
    std::string records = EntryRecord(m_installDir, n, target, made, replaces, commitPoint);
    // Goes into the same append, right behind its entry: TakeReplaced refuses a replaced record
    // whose entry number has not come yet.
    if (replaces && replaced)
        records += ReplacedRecord(n, *replaced);
    const std::error_code error = Append(records, false);
    if (!error && commitPoint)
        m_recorded.commitPoint = n;
    return error;
}

std::error_code InstallJournal::RecordCommitPointReplaces(const FileIdentity& replaced)
{
    if (!m_recorded.commitPoint)
        return std::make_error_code(std::errc::invalid_argument);
    return Append(ReplacedRecord(*m_recorded.commitPoint, replaced), true);
}

std::error_code InstallJournal::Flush()
{
    return m_file.Flush();
}

std::error_code InstallJournal::RecordCommitted()
{
    const std::error_code error = Append(CommittedRecord(), true);
    // When the append or its flush fails this is false, though the bytes may be in the file, so
    // InstallCommitted does not count them.
    m_recorded.committed = !error;
    return error;
}

std::error_code InstallJournal::RecordUndoing()
{
    const std::error_code error = Append(UndoingRecord(), true);
    m_recorded.undoing = !error;
    return error;
}

std::error_code InstallJournal::Finish()
{
    if (!m_begun) {
        m_file.Close();
        return {};
    }
    // Cleared before any step that can fail, so a second call only closes the file and does not
    // try the removal again.
    m_begun = false;
    const fs::path journal = JournalPath(m_installDir);
    // Only the file this journal wrote goes, never another put at its name.
    // Its number is compared while it is still open, so that no other file
    // can have it; the name is looked at and removed in the folder held.
    std::error_code error;
    const HeldFolderPtr data = HeldFolder::OpenTop(journal.parent_path(), error);
    FileIdentity now;
    if (data)
        error = IdentityAt(*data, journal.filename(), now);
    const FileIdentity& written = m_file.Identity();
    const bool same = now.volume == written.volume && now.file == written.file
        && now.fileHigh == written.fileHigh;
    m_file.Close();
    // A journal already gone counts as finished.
    if (error == std::errc::no_such_file_or_directory)
        return {};
    if (!error && !same)
        error = make_error_code(FileIoError::NotTheFileRead);
    // Relies on OpenTop setting error whenever it gives no folder, since data is used here
    // unchecked.
    if (!error)
        error = data->RemoveTree("journal removed", journal.filename());
    if (!error)
        error = data->Flush();
    return error;
}

std::optional<JournalContents> ReadJournal(const fs::path& installDir)
{
    std::string bytes;
    FileIdentity file;
    EntryAuthor author;
    const std::error_code error =
        ReadOwnFile(JournalPath(installDir), kLargestJournal, bytes, file, &author);
    // Only a missing file gives no journal; other errors come back as contents with untrusted set,
    // so the caller can tell the two apart.
    if (error == std::errc::no_such_file_or_directory)
        return std::nullopt;
    if (error) {
        // Nothing at its name is read, changed or removed but a plain file
        // of one name: a link could lead anywhere, a FIFO would hold the
        // install, a device never end.
        JournalContents unreadable;
        if (error == std::errc::too_many_symbolic_link_levels)
            unreadable.untrusted = "it is a link";
        else if (error.category() == FileIoCategory())
            unreadable.untrusted = error.message();
        else
            unreadable.untrusted = "it cannot be read: " + error.message();
        return unreadable;
    }
    if (!author.trusted || author.othersMayWrite) {
        // Another user who can write into Humwell's folder could have
        // written every byte of it, identities of the installed ambiences
        // (which anyone can read) included: nothing it says is acted on.
        JournalContents foreign;
        foreign.untrusted = !author.trusted ? "it belongs to " + author.owner
                                            : "others than its owner, " + author.owner
                                                  + ", may change it";
        foreign.writtenByAnother = true;
        foreign.author = author;
        return foreign;
    }
    JournalContents contents = ParseJournal(installDir, bytes);
    // Filled in even when ParseJournal set untrusted, so the caller still learns which file it was
    // and who owns it.
    contents.file = file;
    contents.author = author;
    return contents;
}
