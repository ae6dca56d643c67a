#include "install/commit/staged_install.h"

#include <wx/log.h>

#include "install/commit/install_journal.h"
#include "install/copy/file_copy_pool.h"
#include "install/format/path_below.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io.h"
#include "install/fs/file_io_error.h"
#include "install/fs/flush_plan.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"
#include "install/progress/install_progress.h"

// The staging: every new file, folder and content made under a temporary
// name, and each entry of the commit recorded. The commit is in
// staged_install_commit.cpp, its undo in staged_install_undo.cpp.

namespace fs = std::filesystem;

namespace {

void LogCopyFailure(const fs::path& from, const fs::path& to, const std::error_code& error)
{
    if (error == FileIoError::SourceChanged) {
        wxLogError("The file '%s' changed while it was being copied to '%s'. Close the program "
                   "that changes the package, then install again.",
                   DisplayName(from), DisplayName(to));
        return;
    }
    LogSystemError(error, wxString::Format("Failed to copy the file '%s' to '%s'",
                                           DisplayName(from), DisplayName(to)));
}

} // namespace

StagedInstall::StagedInstall(InstallProgress* progress, InstallJournal* journal)
    : m_progress(progress), m_journal(journal), m_id(NewInstallId())
{
}

StagedInstall::~StagedInstall()
{
    if (!m_finished)
        Rollback();
}

bool StagedInstall::CountBytes(std::uint64_t bytes)
{
    m_bytesDone += bytes;
    if (m_progress)
        m_progress->OnBytes(m_bytesDone + (m_copies ? m_copies->BytesCopied() : 0));
    return !CancelRequested();
}

bool StagedInstall::CancelRequested()
{
    if (!m_cancelled && m_progress && m_progress->CancelRequested())
        m_cancelled = true;
    return m_cancelled;
}

bool StagedInstall::ForCopyThreads(const HeldFolder& from, const fs::path& fromName,
                                   const HeldFolder& to)
{
    if (!to.Made())
        return false;
    // A large file stays on this thread, which names it while it is copied
    // and can stop between its pieces on a cancel. Where the measure before
    // the copy found no large file, none is asked for its size here: a stat
    // is a tenth of the CPU a small file's copy takes.
    if (m_largestFileToCopy > FileCopyPool::kLargestFile) {
        std::error_code error;
        std::uint64_t size = 0;
        if (from.KindOf(fromName, error, &size) != EntryKind::File || error
            || size > FileCopyPool::kLargestFile)
            return false;
    }
    if (m_noCopyThreads)
        return false;
    if (!m_copies) {
        auto copies = std::make_unique<FileCopyPool>(&m_flushes);
        if (!copies->Running()) {
            // The system would start no thread: this one copies every file.
            m_noCopyThreads = true;
            return false;
        }
        m_copies = std::move(copies);
    }
    return true;
}

bool StagedInstall::CopyThreadsSucceeded()
{
    const std::optional<FileCopyPool::Failure> failure =
        m_copies ? m_copies->FirstFailure() : std::nullopt;
    if (!failure)
        return true;
    if (!m_copyThreadFailureLogged) {
        m_copyThreadFailureLogged = true;
        LogCopyFailure(failure->from, failure->to, failure->error);
    }
    return false;
}

bool StagedInstall::FinishCopies()
{
    if (!m_copies)
        return true;
    // Reports the copy threads' progress meanwhile, and stops them on a cancel.
    const bool finished = m_copies->Finish([this] { return CountBytes(0); });
    // Then the copy threads' last bytes, which no poll may have seen: the last
    // report is the whole.
    return CopyThreadsSucceeded() && finished && CountBytes(0);
}

void StagedInstall::FolderChanged(const HeldFolderPtr& folder)
{
    // A tree's files come folder by folder: its path is built once for
    // each, not for every file.
    if (folder == m_lastChanged)
        return;
    m_flushes.FolderChanged(*folder);
    m_lastChanged = folder;
}

fs::path StagedInstall::NextStagedName() const
{
    return NewContentName({}, m_id, static_cast<unsigned>(m_entries.size()));
}

std::error_code StagedInstall::AddEntry(const HeldFolderPtr& folder, const fs::path& name,
                                        const fs::path& staged, const FileIdentity& made,
                                        bool replaces, bool folderEntry, bool commitPoint)
{
    const unsigned n = static_cast<unsigned>(m_entries.size());
    Entry entry;
    entry.folder = folder;
    entry.name = name;
    entry.staged = staged;
    entry.kept = KeptOldName({}, m_id, n);
    entry.made = made;
    entry.replaces = replaces;
    if (replaces) {
        // What the commit will keep under -old-n: a second link to it (or
        // the link itself, moved aside) keeps this identity.
        FileIdentity found;
        if (!IdentityAt(*folder, name, found))
            entry.replaced = found;
    }
    entry.folderEntry = folderEntry;
    entry.commitPoint = commitPoint;
    if (commitPoint)
        m_commitPoint = m_entries.size();
    m_entries.push_back(std::move(entry));
    if (!m_journal)
        return {};
    // The identity tells the next install, should this one be killed once
    // the entry has its final name, that it is this install's own; the
    // commit point's, whether the install is done.
    return m_journal->RecordEntry(n, folder->Path() / name, made, replaces, commitPoint,
                                  m_entries.back().replaced);
}

HeldFolderPtr StagedInstall::Hold(const fs::path& folder, std::error_code& error)
{
    const auto held = m_held.find(folder);
    if (held != m_held.end()) {
        error.clear();
        return held->second;
    }
    HeldFolderPtr opened;
    for (const fs::path& top : m_tops) {
        const std::optional<PathBelow> below = SplitBelow(top, folder);
        if (!below)
            continue;
        if (below->relative == ".")
            break; // the top folder itself
        const HeldFolderPtr heldTop = Hold(top, error);
        opened = heldTop ? HeldFolder::OpenPathBelow(heldTop, below->relative, error) : nullptr;
        if (!opened)
            return nullptr;
        break;
    }
    if (!opened && !(opened = HeldFolder::OpenTop(folder, error)))
        return nullptr;
    m_held.emplace(folder, opened);
    return opened;
}

HeldFolderPtr StagedInstall::EnsureDirectoryIn(const HeldFolderPtr& parent, const fs::path& name)
{
    if (CancelRequested())
        return nullptr;
    std::error_code error;
    HeldFolderPtr made;
    if (parent->Made()) {
        error = parent->MakeFolder("make folder", name);
        if (error == std::errc::file_exists)
            error.clear(); // the package's own folder, met a second time: used as it is
        if (!error)
            made = HeldFolder::OpenBelow(parent, name, error);
        if (made)
            m_flushes.FolderMade(*made);
    } else {
        const EntryKind kind = parent->KindOf(name, error);
        const bool link = kind == EntryKind::Link;
        if (!error && kind == EntryKind::Folder) {
            // There already: used as it is (unless it is swapped meanwhile).
            if ((made = HeldFolder::OpenBelow(parent, name, error)))
                return made;
        }
        if (!error && kind != EntryKind::Missing && !link)
            error = std::make_error_code(std::errc::file_exists);
#ifdef _WIN32
        if (!error && link) {
            // Wine's MoveFileExW moves what such a link leads to instead of
            // the link, and nothing proves that every file system on Windows
            // renames the link itself: the install stops, changing nothing
            // there, rather than move a folder outside Humwell's.
            wxLogError("%s is a link where the package has a folder. Move it away, then install "
                       "again.",
                       DisplayName(parent->ShownPathOf(name)));
            return nullptr;
        }
#endif
        if (!error) {
            // New, or a link where the package has a folder: its content is
            // made in a new folder under a temporary name, which replaces the
            // link (kept for undoing) in the commit.
            const fs::path staged = NextStagedName();
            error = parent->MakeFolder("make folder", staged);
            if (!error)
                made = HeldFolder::OpenBelow(parent, staged, error, name, true);
            FileIdentity identity;
            // The identity of the folder held, not of whatever has its name
            // by now: the commit puts in place only the folder written into.
            if (made && !(error = IdentityAt(*made, ".", identity))) {
                m_flushes.FolderMade(*made);
                error = AddEntry(parent, name, staged, identity, link, true);
            }
            if (error)
                made = nullptr;
        }
    }
    if (made)
        return made;
    LogSystemError(error, wxString::Format("Directory '%s' couldn't be created",
                                           DisplayName(parent->ShownPathOf(name))));
    return nullptr;
}

std::optional<fs::path> StagedInstall::EnsureDirectory(const fs::path& folder)
{
    std::error_code error;
    const HeldFolderPtr parent = Hold(folder.parent_path(), error);
    if (!parent) {
        LogSystemError(error, wxString::Format("Directory '%s' couldn't be created",
                                               DisplayName(folder)));
        return std::nullopt;
    }
    const HeldFolderPtr made = EnsureDirectoryIn(parent, folder.filename());
    if (!made)
        return std::nullopt;
    fs::path where = folder.parent_path() / made->Name();
    m_held[where] = made;
    return where;
}

template <class Make>
std::error_code StagedInstall::Place(const HeldFolderPtr& folder, const fs::path& name, Make make)
{
    if (folder->Made()) {
        const std::error_code error = make(name, "make file");
        if (!error)
            FolderChanged(folder);
        return error;
    }
    std::error_code error;
    const EntryKind kind = folder->KindOf(name, error);
    if (error)
        return error;
    if (kind == EntryKind::Folder)
        return std::make_error_code(std::errc::is_a_directory); // would throw away all it holds
    const bool replaces = kind != EntryKind::Missing;
    const fs::path staged = NextStagedName();
    error = make(staged, replaces ? "make new content" : "make file");
    FileIdentity made;
    if (!error)
        error = IdentityAt(*folder, staged, made);
    if (!error) {
        FolderChanged(folder);
        error = AddEntry(folder, name, staged, made, replaces, false);
    }
    return error;
}

bool StagedInstall::PlaceFileCopyIn(const HeldFolderPtr& from, const fs::path& fromName,
                                    const HeldFolderPtr& to, const fs::path& toName)
{
    if (CancelRequested())
        return false;
    if (m_progress)
        m_progress->OnFile(from->Path() / fromName);
    if (!CopyThreadsSucceeded())
        return false;
    if (ForCopyThreads(*from, fromName, *to)) {
        FolderChanged(to);
        // While the copy threads have enough to do, the progress is reported
        // and a cancel heard as they copy.
        if (!m_copies->Add(from, fromName, to, toName, [this] { return CountBytes(0); })) {
            CopyThreadsSucceeded(); // logs the failure that stopped the copies, if one did
            return false;
        }
        return CountBytes(0);
    }
    const ByteCounter counter = [this](std::uint64_t bytes) { return CountBytes(bytes); };
    FlushKind kind = FlushKind::None;
    std::error_code error;
    kind = m_flushes.KindForNewFiles(to->Handle(), error);
    if (!error)
        error = Place(to, toName, [&](const fs::path& place, const char* change) {
            return CopyFileContents(*from, fromName, *to, place, change, counter, kind,
                                    &m_flushes);
        });
    // A copy stopped on request is no failure to tell the user about.
    if (error && !m_cancelled)
        LogCopyFailure(from->ShownPathOf(fromName), to->ShownPathOf(toName), error);
    return !error;
}

bool StagedInstall::PlaceLinkCopyIn(const HeldFolderPtr& from, const fs::path& fromName,
                                    const HeldFolderPtr& to, const fs::path& toName)
{
    if (CancelRequested())
        return false;
    const std::error_code error =
        Place(to, toName, [&](const fs::path& place, const char* change) {
            return to->CopyLink(change, *from, fromName, place);
        });
    if (error)
        LogCopyFailure(from->ShownPathOf(fromName), to->ShownPathOf(toName), error);
    return !error;
}

bool StagedInstall::PlaceFileCopy(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    const HeldFolderPtr source = HeldFolder::OpenTop(from.parent_path(), error);
    const HeldFolderPtr target = source ? Hold(to.parent_path(), error) : nullptr;
    if (!target) {
        LogCopyFailure(from, to, error);
        return false;
    }
    return PlaceFileCopyIn(source, from.filename(), target, to.filename());
}

bool StagedInstall::StageCommitPoint(const fs::path& to, std::string_view bytes,
                                     const FileOwnership& like)
{
    if (m_commitPoint) {
        wxLogError("can't write buffer '%s' to disk: the install has a commit point already.",
                   DisplayName(to));
        return false;
    }
    if (CancelRequested())
        return false;
    std::error_code error;
    const HeldFolderPtr folder = Hold(to.parent_path(), error);
    const fs::path staged = NextStagedName();
    if (folder)
        error = folder->WriteNewFile("make new content", staged, bytes, like);
    FileIdentity made;
    if (!error)
        error = IdentityAt(*folder, staged, made);
    if (!error) {
        FolderChanged(folder);
        error = AddEntry(folder, to.filename(), staged, made, true, false, true);
    }
    if (error) {
        LogSystemError(error,
                       wxString::Format("can't write buffer '%s' to disk.", DisplayName(to)));
        return false;
    }
    return true;
}

bool StagedInstall::StageCommitPoint(const fs::path& to, std::uint64_t largest,
                                     CommitPointContent make)
{
    // Read as late as this is called, so that the new content is based on
    // what the file holds now; through its folder held, never through a
    // link: a link, a FIFO, a device or a giant put at its name since fails
    // the install.
    std::error_code error;
    const HeldFolderPtr folder = Hold(to.parent_path(), error);
    CommitPointBase base;
    base.largest = largest;
    if (folder)
        error = ReadPlainFileAt(*folder, to.filename(), largest, base.bytes, base.identity,
                                &base.ownership, &base.stamp);
    if (error) {
        LogSystemError(error, wxString::Format("can't open file '%s'", DisplayName(to)));
        return false;
    }
    // The checks before the first change read the file too: what the
    // content refuses now was put there since.
    std::string made;
    if (const Problem refusal = make(base.bytes, made)) {
        LogChangedDuringInstall(to, refusal);
        return false;
    }
    if (!StageCommitPoint(to, made, base.ownership))
        return false;
    m_commitPointBase = std::move(base);
    m_makeCommitPoint = std::move(make);
    return true;
}

void StagedInstall::LogChangedDuringInstall(const fs::path& file, const Problem& refusal)
{
    wxLogError("Humwell's list of ambiences %s changed while the ambience was being installed. %s",
               DisplayName(file), refusal.Message());
}
