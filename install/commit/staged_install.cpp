#include "install/commit/staged_install.h"

#include <chrono>
#include <set>
#include <thread>

#include <wx/log.h>

#include "install/checks/files_in_use.h"
#include "install/commit/install_committed.h"
#include "install/commit/install_journal.h"
#include "install/copy/file_copy_pool.h"
#include "install/format/path_below.h"
#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/fs/file_io.h"
#include "install/fs/file_io_error.h"
#include "install/fs/flush_plan.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"
#include "install/progress/install_progress.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

void LogCommitFailure(const fs::path& file, const std::error_code& error)
{
    LogSystemError(error,
                   wxString::Format("can't commit changes to file '%s'", DisplayName(file)));
}

// The commit point's file (Humwell's list) was changed by another program
// while the install ran, and with its new content the install is refused.
void LogChangedDuringInstall(const fs::path& file, const Problem& refusal)
{
    wxLogError("Humwell's list of ambiences %s changed while the ambience was being installed. %s",
               DisplayName(file), refusal.Message());
}

// Whether a rename may go through if tried again in a moment: on Windows a
// virus scanner or a cloud-sync client opens a new file briefly as it
// appears, without FILE_SHARE_DELETE, and MoveFileExW then fails with
// ERROR_SHARING_VIOLATION, or ERROR_ACCESS_DENIED while the file is mapped.
// An error the change observer gives is of another category, and never
// tried again.
bool HeldForAMoment(const std::error_code& error)
{
#ifdef _WIN32
    return error.category() == std::system_category()
        && (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_ACCESS_DENIED);
#else
    (void)error;
    return false;
#endif
}

// `renameInHeldFolder()`, tried again after a pause while it fails as
// HeldForAMoment says, for a few seconds in all: long enough for a scanner
// to let a file go. Each try is a change of its own to the change observer,
// as the held folder tells it.
template <class Rename>
std::error_code RenameOnceReleased(Rename renameInHeldFolder)
{
    constexpr int kTries = 30;
    constexpr std::chrono::milliseconds kPause(100);
    std::error_code error = renameInHeldFolder();
    for (int tried = 1; tried < kTries && HeldForAMoment(error); ++tried) {
        std::this_thread::sleep_for(kPause);
        error = renameInHeldFolder();
    }
    return error;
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

std::error_code StagedInstall::CommitPointUpToDate(Entry& entry)
{
    if (!m_makeCommitPoint)
        return {};
    // A file that changes again each time its content is made anew is being
    // rewritten all the time: the install gives way rather than race it.
    constexpr int kMostRemakes = 3;
    const fs::path shown = entry.folder->ShownPathOf(entry.name);
    for (int remade = 0;; ++remade) {
        CommitPointBase now;
        now.largest = m_commitPointBase.largest;
        if (const std::error_code error =
                ReadPlainFileAt(*entry.folder, entry.name, now.largest, now.bytes, now.identity,
                                &now.ownership, &now.stamp)) {
            LogCommitFailure(shown, error);
            return error;
        }
        const CommitPointBase& read = m_commitPointBase;
        // The bytes are compared only where everything else agrees: a
        // change that restores the size and the modification time
        // (utimensat) is still seen.
        const bool unchanged = now.identity == read.identity && now.stamp == read.stamp
            && now.ownership.mode == read.ownership.mode
            && now.ownership.owner == read.ownership.owner
            && now.ownership.group == read.ownership.group && now.bytes == read.bytes;
        if (unchanged)
            return {};
        if (remade == kMostRemakes) {
            wxLogError("Humwell's list of ambiences %s changed again and again while the ambience "
                       "was being installed, so it was not installed. Close Humwell and any "
                       "other program that changes its list, then install again.",
                       DisplayName(shown));
            return std::make_error_code(std::errc::device_or_resource_busy);
        }
        // Changed since it was read (a running Humwell that removed an
        // ambience, the user's own edit): the new content is made again
        // from what it holds now, checked again as it is made, and written
        // into the file the journal recorded as the commit point, so that
        // its identity still decides whether the install is done. A kill
        // while it is written leaves the commit point under its temporary
        // name, and the install undone.
        std::string made;
        if (const Problem refusal = m_makeCommitPoint(now.bytes, made)) {
            LogChangedDuringInstall(shown, refusal);
            return refusal.Cause() ? refusal.Cause()
                                   : std::make_error_code(std::errc::operation_canceled);
        }
        if (const std::error_code error = entry.folder->RewriteFile(
                "make new content again", entry.staged, entry.made, made, now.ownership)) {
            LogSystemError(error,
                           wxString::Format("can't write buffer '%s' to disk.", DisplayName(shown)));
            return error;
        }
        // Another file at the list's name now (a program that writes a new
        // list and renames it into place): that file is the one the commit
        // keeps, and the mending knows it by this identity.
        if (entry.replaced && now.identity != *entry.replaced) {
            if (m_journal) {
                if (const std::error_code error =
                        m_journal->RecordCommitPointReplaces(now.identity)) {
                    LogSystemError(error, wxString::Format("can't write to file '%s'",
                                                           DisplayName(JournalPath(
                                                               m_journal->InstallDir()))));
                    return error;
                }
            }
            entry.replaced = now.identity;
        }
        m_commitPointBase = std::move(now);
    }
}

std::error_code StagedInstall::MakeChangesDurable()
{
    const std::error_code error = m_flushes.MakeDurable();
    m_lastChanged = nullptr; // a folder changed from here on is noted again
    if (error)
        LogSystemError(error, "can't flush the installed files to the disk");
    return error;
}

void StagedInstall::FinishJournal()
{
    if (!m_journal)
        return;
    if (const std::error_code error = m_journal->Finish())
        wxLogWarning("can't remove file '%s'", DisplayName(JournalPath(m_journal->InstallDir())));
    m_journal = nullptr;
}

std::error_code StagedInstall::StillMade(const Entry& entry, EntryName which) const
{
    const bool staged = which == EntryName::Staged;
    const fs::path& name = staged ? entry.staged : entry.name;
    std::error_code error;
    const EntryKind kind = entry.folder->KindOf(name, error);
    FileIdentity identity;
    if (!error && kind != EntryKind::Missing)
        error = IdentityAt(*entry.folder, name, identity);
    if (error)
        return error;
    const bool folderAsMade = !entry.folderEntry || kind == EntryKind::Folder;
    if (kind != EntryKind::Missing && identity == entry.made && folderAsMade)
        return {};
    if (staged) {
        wxLogError("%s was replaced by another program while it was being installed (%s, under "
                   "the name %s, is not what the installer made there).",
                   DisplayName(entry.folder->ShownPathOf(entry.name)),
                   kind == EntryKind::Missing ? wxString("nothing is there")
                   : kind == EntryKind::Link  ? wxString("a link")
                                              : wxString("another entry"),
                   DisplayName(entry.folder->ShownPathOf(entry.staged)));
    }
    return std::make_error_code(std::errc::operation_not_permitted);
}

std::error_code StagedInstall::StillStanding() const
{
    std::set<const HeldFolder*> looked;
    for (const Entry& entry : m_entries) {
        if (looked.insert(entry.folder.get()).second && !entry.folder->StillInPlace()) {
            wxLogError("%s was moved away by another program while the install was going on.",
                       DisplayName(entry.folder->ShownPath()));
            return std::make_error_code(std::errc::operation_not_permitted);
        }
        const std::error_code replaced =
            entry.inPlace ? StillMade(entry, EntryName::Final) : std::error_code();
        if (replaced) {
            wxLogError("%s was replaced by another program while it was being installed.",
                       DisplayName(entry.folder->ShownPathOf(entry.name)));
            return std::make_error_code(std::errc::operation_not_permitted);
        }
    }
    return {};
}

std::vector<std::size_t> StagedInstall::CommitOrder() const
{
    std::vector<std::size_t> order;
    order.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (i != m_commitPoint)
            order.push_back(i);
    }
    if (m_commitPoint)
        order.push_back(*m_commitPoint);
    return order;
}

bool StagedInstall::CommittedByJournal() const
{
    return m_journal
        && InstallCommitted(m_journal->Recorded(),
                            [this](unsigned n) { return n < m_entries.size() && m_entries[n].inPlace; });
}

// Entry n's names, as each step below leaves them: the target's final name,
// `-new-n` (entry.staged: what the install made for it) and `-old-n`
// (entry.kept: the old content, from its rename on).
std::error_code StagedInstall::PutInPlace(Entry& entry)
{
    const HeldFolder& folder = *entry.folder;
    // Each rename changes the target's folder, done or not.
    FolderChanged(entry.folder);
    // Only what the install made takes the final name: another program
    // that can write in Humwell's folder may have put something else, a
    // link to a folder of its own say, under the temporary name.
    if (std::error_code error = StillMade(entry, EntryName::Staged))
        return error;
    std::error_code error;
    if (!entry.replaces) {
        // Now the new entry is under -new-n and nothing has the final name;
        // a kill here is mended by removing -new-n (a temporary name of
        // this install's). Whatever took the name meanwhile is not
        // replaced: the commit fails.
        error = RenameOnceReleased([&] {
            return folder.RenameNoReplace("put new in place", entry.staged, folder, entry.name);
        });
        // Now the new entry has its final name; a kill here is mended by
        // removing it, once its identity proves it the one recorded.
    } else if (entry.folderEntry) {
        // A link where the package has a folder: no rename puts a folder
        // over it in one step, so the link takes its kept name first.
        // Kept already when this is a try again after the user was asked.
        if (!entry.keptOld
            && (error = RenameOnceReleased([&] {
                    return folder.RenameNoReplace("keep old link", entry.name, folder, entry.kept);
                })))
            return error;
        entry.keptOld = true;
        NoteKept(entry);
        // Now the link is under -old-n and the new folder still under
        // -new-n, the final name is free; a kill here is mended by renaming
        // -old-n back and removing -new-n.
        error = RenameOnceReleased([&] {
            return folder.RenameNoReplace("put new in place", entry.staged, folder, entry.name);
        });
        // Now the new folder has the final name and the link is under
        // -old-n; a kill here is mended by removing the folder (its
        // identity proven) and renaming -old-n back.
    } else {
        std::error_code gone;
        if (entry.commitPoint && folder.KindOf(entry.name, gone) == EntryKind::Missing) {
            // The list was removed meanwhile: a new one would name an ambience
            // whose install may yet be undone.
            return std::make_error_code(std::errc::no_such_file_or_directory);
        }
        // Now the old content has the final name, the new one is under
        // -new-n. ReplaceKeepingOld first gives the old content a second
        // name, -old-n (a hard link, else a copy made under -old-n-copy
        // and renamed once whole): a kill after it is mended by renaming
        // -old-n over the final name, which holds the same old content,
        // and removing -new-n. A failed try leaves nothing kept, so the
        // next starts afresh.
        error = RenameOnceReleased([&] {
            return folder.ReplaceKeepingOld(entry.staged, entry.name, entry.kept, entry.keptOld);
        });
        if (entry.keptOld)
            NoteKept(entry);
        // Now the new content has the final name (one atomic rename over
        // the old), the old one is under -old-n; a kill here is mended by
        // renaming -old-n back over it, unless this was the commit point:
        // then the install is done, and the mending removes -old-n
        // instead.
    }
    entry.inPlace = !error;
    const std::error_code swapped = error ? std::error_code() : StillMade(entry, EntryName::Final);
    if (swapped) {
        // Swapped between the look and the rename: what now has the final
        // name came from the temporary name, and goes in the undo.
        entry.foreign = true;
        wxLogError("%s was replaced by another program while it was being installed.",
                   DisplayName(folder.ShownPathOf(entry.name)));
        error = std::make_error_code(std::errc::operation_not_permitted);
    }
    return error;
}

std::error_code StagedInstall::PutInPlaceOnceFree(Entry& entry)
{
    for (;;) {
        const std::error_code error = PutInPlace(entry);
        if (!error || !m_progress || !HeldForAMoment(error))
            return error;
        // Still held after the few seconds RenameOnceReleased waited: a
        // program that keeps the file open (a Humwell started during the
        // copy holds the files it plays), not a scanner's glance. The file
        // the user knows is the final name's; a holder of the staged one
        // (new, under a temporary name) is named by it too.
        const fs::path target = entry.folder->Path() / entry.name;
        FileHolder holder = HolderOf(target);
        if (!holder.held)
            holder = HolderOf(entry.folder->Path() / entry.staged);
        if (!holder.held)
            return error; // denied for another reason: no closing helps
        FileInUseAtCommit inUse;
        inUse.file = target;
        inUse.program = holder.program;
        inUse.message = FileInUseMessage(m_namedBelow.empty() ? target.parent_path() : m_namedBelow,
                                         entry.folder->ShownPathOf(entry.name), holder.program,
                                         FileInUseMet::AtTheCommit);
        switch (m_progress->OnFileInUseAtCommit(inUse)) {
        case FileInUseAnswer::Retry:
            // Whatever the try before left is as PutInPlace begins from:
            // nothing renamed, or a link already under its kept name. The
            // commit point's file is looked at again, as before the first
            // try: the user may have taken a while, and Humwell may have
            // changed its list meanwhile.
            if (entry.commitPoint) {
                if (const std::error_code changed = CommitPointUpToDate(entry))
                    return changed;
            }
            continue;
        case FileInUseAnswer::Cancel:
            m_cancelled = true;
            return error;
        case FileInUseAnswer::NotAsked:
            return error;
        }
    }
}

bool StagedInstall::Commit()
{
    // Every copy is done before anything is flushed or put in place. A
    // cancel is no longer asked for: the commit has begun.
    if (m_copies) {
        const bool finished = m_copies->Finish(nullptr);
        if (!CopyThreadsSucceeded() || !finished) {
            Rollback();
            return false;
        }
    }
    // Now every entry is under its -new-n name (a new folder with its whole
    // tree inside it) and no final name has changed; the journal's records
    // of the entries may not be on the disk yet. A kill here is mended by
    // removing every name of this install's id, found by listing the
    // journal's folders.
    //
    // Every new file, folder and content, and the journal's record of each,
    // is on the disk before the first gets its final name, and every entry
    // is before the commit point names them.
    std::error_code error = m_journal ? m_journal->Flush() : std::error_code();
    if (error)
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    else
        error = MakeChangesDurable();
    bool putInPlace = false; // since the last flush
    for (const std::size_t i : CommitOrder()) {
        if (error)
            break;
        Entry& entry = m_entries[i];
        // Now every entry before this one in the commit's order is in place
        // (its old content, if any, under -old-n), every one after it still
        // under -new-n. A kill here is mended by undoing: each -old-n
        // renamed back, each entry under its final name removed once its
        // identity proves it the install's own. So too just before the
        // commit point's rename, once everything before it is flushed.
        if (entry.commitPoint && putInPlace && (error = MakeChangesDurable()))
            break;
        // The last look at the commit point's file before its rename, after
        // the flush, which can take seconds: an edit made to it meanwhile is
        // kept, the new content made again from it. Another program
        // (Humwell) takes no lock of ours, so no system call lets the look
        // and the rename be one step on POSIX: an edit that comes in the
        // moments between them (a look at the staged file and at the list,
        // and the keeping of the old list, by a hard link or, where the
        // file system makes none, a copy) is replaced all the same.
        if (entry.commitPoint && (error = CommitPointUpToDate(entry)))
            break;
        error = PutInPlaceOnceFree(entry);
        putInPlace = true;
        // Past the commit point's rename the install is done: a kill from
        // here on is mended by removing every -old-n and -new-n name,
        // leaving every final name as it is. Its folder's flush makes the
        // rename itself durable before the install says it is done.
        if (!error && entry.commitPoint)
            error = entry.folder->Flush();
        // A cancel is the user's answer, and told as such: no failure.
        if (error && !m_cancelled)
            LogCommitFailure(entry.folder->ShownPathOf(entry.name), error);
    }
    // Without a commit point the commit's record is the commit: every
    // rename reaches the disk before it.
    if (!error && !m_commitPoint && putInPlace)
        error = MakeChangesDurable();
    // The last look before "installed": another program that can write in
    // Humwell's folder may have moved a folder away meanwhile, the commit's
    // renames then went with it.
    if (!error && (error = StillStanding())) {
        const Entry& last = m_entries[CommitOrder().back()];
        LogCommitFailure(last.folder->ShownPathOf(last.name), error);
    }
    if (!error && m_journal && (error = m_journal->RecordCommitted()))
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    if (error) {
        Rollback();
        return false;
    }

    // Once more after the commit's record, the last change before the
    // install counts as done: a folder moved away since the look before
    // leaves an install that does not stand, and that is not told as a
    // success. It is committed, and is not undone.
    bool standing = true;
    if (const std::error_code moved = StillStanding()) {
        standing = false;
        m_cleanRollback = false;
    }

    // The install is on the disk: what was kept for undoing can go, and its
    // removal reaches the disk before the journal's, which the next install
    // would otherwise need to find the kept names. Should the process end
    // meanwhile, the next install finishes that from the journal: now every
    // final name holds the new entry, some -old-n names are left, and a
    // kill is mended by removing them.
    m_finished = true;
    if (m_progress && standing)
        m_progress->OnInstalled();
    bool removedKept = false, keptLeft = false;
    for (const Entry& entry : m_entries) {
        if (!entry.keptOld)
            continue;
        if (HoldingAt(entry, entry.kept, entry.keptAs, false) == Holding::Other) {
            // Not what the commit kept there: another program's, left.
            wxLogWarning("%s was left as it is (it is not the one this install kept).",
                         DisplayName(entry.folder->ShownPathOf(entry.kept)));
            continue;
        }
        if (const std::error_code notRemoved =
                entry.folder->RemoveTree("remove kept old", entry.kept)) {
            wxLogWarning("can't remove file '%s'",
                         DisplayName(entry.folder->ShownPathOf(entry.kept)));
            keptLeft = true;
        }
        FolderChanged(entry.folder);
        removedKept = true;
    }
    // What could not be removed is found again by the journal's names.
    const std::error_code removalNotDurable =
        removedKept ? MakeChangesDurable() : std::error_code();
    if (removalNotDurable || keptLeft)
        m_journal = nullptr; // left for the next install's mending
    FinishJournal();
    return standing;
}

void StagedInstall::RemoveLeftover(const HeldFolderPtr& folder, const fs::path& name)
{
    FolderChanged(folder);
    if (const std::error_code error = folder->RemoveTree("remove", name)) {
        LogSystemError(error, wxString::Format("can't remove file '%s'",
                                               DisplayName(folder->ShownPathOf(name))));
        m_cleanRollback = false;
    }
}

// Each step leaves the entry as the commit's step before it did, so that a
// kill at any point of the undo is mended as a kill in the commit would be;
// only the journal's undoing record (Rollback) says which way, once the
// commit point was in place.
void StagedInstall::Undo(Entry& entry)
{
    const HeldFolder& folder = *entry.folder;
    // Every way of undoing changes the target's folder.
    FolderChanged(entry.folder);
    const auto leftAsItIs = [&](const fs::path& name, const char* what) {
        wxLogWarning("%s was left as it is (it is not the one this install %s).",
                     DisplayName(folder.ShownPathOf(name)), what);
        m_cleanRollback = false;
    };
    if (!entry.inPlace) {
        if (entry.folderEntry && entry.keptOld
            && HoldingAt(entry, entry.kept, entry.keptAs, false) != Holding::Expected) {
            leftAsItIs(entry.kept, "kept");
        } else if (entry.folderEntry && entry.keptOld) {
            // Now the link is under -old-n and the final name is free (the
            // new folder did not follow); a kill here is mended by renaming
            // -old-n back.
            if (const std::error_code error = folder.RenameNoReplace(
                    "put back kept old", entry.kept, folder, entry.name)) {
                LogCommitFailure(folder.ShownPathOf(entry.name), error);
                m_cleanRollback = false;
            }
        }
        // Now what was made is under -new-n alone; a kill here is mended by
        // removing it. Only what the install made goes: another program
        // that can write in the folder may have moved it away and given its
        // name to an entry of Humwell's.
        const Holding staged = HoldingAt(entry, entry.staged, entry.made, entry.folderEntry);
        if (staged == Holding::Other)
            leftAsItIs(entry.staged, "made");
        else if (staged == Holding::Expected)
            RemoveLeftover(entry.folder, entry.staged);
        return;
    }
    // What has the final name goes only if it is the install's own: since
    // the commit, another program may have put its own there.
    const std::error_code notOurs =
        entry.foreign ? std::error_code() : StillMade(entry, EntryName::Final);
    if (notOurs && (!entry.keptOld || entry.folderEntry)) {
        wxLogWarning("%s was left as it is (it is not the one this install made).",
                     DisplayName(folder.ShownPathOf(entry.name)));
        m_cleanRollback = false;
        return;
    }
    if (!entry.keptOld) {
        // Now the new entry has the final name, nothing is kept (it was new,
        // or its target was gone by the commit); a kill here is mended by
        // removing it, its identity proven.
        RemoveLeftover(entry.folder, entry.name);
        return;
    }
    // Now the new entry has the final name and the old one is under -old-n;
    // a kill here is mended by renaming -old-n back over the final name
    // (after removing a folder there, which cannot be renamed over). Only
    // what the commit kept goes back.
    if (HoldingAt(entry, entry.kept, entry.keptAs, false) != Holding::Expected) {
        leftAsItIs(entry.kept, "kept");
        return;
    }
    if (entry.folderEntry)
        RemoveLeftover(entry.folder, entry.name); // a folder cannot be renamed over
    if (const std::error_code error =
            folder.RenameOver("put back kept old", entry.kept, folder, entry.name)) {
        LogCommitFailure(folder.ShownPathOf(entry.name), error);
        m_cleanRollback = false;
    }
    // Now the old entry has its final name again, nothing is under -old-n
    // or -new-n: the entry is as before the install.
}

StagedInstall::Holding StagedInstall::HoldingAt(const Entry& entry, const fs::path& name,
                                                const std::optional<FileIdentity>& expected,
                                                bool folder) const
{
    std::error_code error;
    const EntryKind kind = entry.folder->KindOf(name, error);
    if (!error && kind == EntryKind::Missing)
        return Holding::Nothing;
    FileIdentity identity;
    if (error || IdentityAt(*entry.folder, name, identity) || !expected || identity != *expected
        || (folder && kind != EntryKind::Folder))
        return Holding::Other;
    return Holding::Expected;
}

void StagedInstall::NoteKept(Entry& entry)
{
    FileIdentity kept;
    if (!IdentityAt(*entry.folder, entry.kept, kept))
        entry.keptAs = kept;
}

void StagedInstall::Rollback()
{
    if (m_finished)
        return;
    m_finished = true;
    // Nothing may still be writing into the folders about to be removed.
    if (m_copies)
        m_copies->Stop();
    // Windows removes a folder that another handle holds open only once that
    // handle closes (wine always, Windows where there are no POSIX
    // semantics): the folders held for the install are let go before any
    // is removed. Each entry holds the folder it is in.
    m_held.clear();
    m_lastChanged = nullptr;
    if (CommittedByJournal()) {
        // Past the instant that counts as done: a kill from here on must
        // still be undone, not finished, by the next install.
        if (const std::error_code error = m_journal->RecordUndoing())
            LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    }
    // In the reverse of the commit's order, the commit point first: at
    // every instant each entry before it in the commit is in place or put
    // back, each after it put back.
    const std::vector<std::size_t> order = CommitOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        Undo(m_entries[*it]);

    // The journal stays while anything is left to undo, for the next install
    // to finish; otherwise it goes once the undoing is on the disk.
    if (!m_journal)
        return;
    if (m_cleanRollback) {
        const std::error_code undoNotDurable = MakeChangesDurable();
        if (!undoNotDurable)
            FinishJournal();
    }
    m_journal = nullptr;
}
