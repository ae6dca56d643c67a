#include "install/commit/staged_install.h"

#include <chrono>
#include <set>
#include <thread>

#include <wx/log.h>

#include "install/checks/files_in_use.h"
#include "install/commit/install_journal.h"
#include "install/copy/file_copy_pool.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"
#include "install/progress/install_progress.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The commit of a staged install: each entry put in place, the commit point
// last, every change made durable before it, and the install checked to
// stand before it counts as done.

namespace fs = std::filesystem;

namespace {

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

void StagedInstall::LogCommitFailure(const fs::path& file, const std::error_code& error)
{
    LogSystemError(error,
                   wxString::Format("can't commit changes to file '%s'", DisplayName(file)));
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
