#include "install/staged_install.h"

#include <wx/log.h>

#include "install/change_observer.h"
#include "install/display_name.h"
#include "install/file_copy_pool.h"
#include "install/file_io.h"
#include "install/install_journal.h"
#include "install/install_progress.h"
#include "install/system_error_log.h"
#include "install/temporary_names.h"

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

bool StagedInstall::ForCopyThreads(const fs::path& from, const fs::path& to)
{
    if (!InMadeFolder(to))
        return false;
    // A large file stays on this thread, which names it while it is copied
    // and can stop between its pieces on a cancel. Where the measure before
    // the copy found no large file, none is asked for its size here: a stat
    // by the whole path is a tenth of the CPU a small file's copy takes.
    if (m_largestFileToCopy > FileCopyPool::kLargestFile) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(from, error);
        if (error || size > FileCopyPool::kLargestFile)
            return false;
    }
    if (!m_copies)
        m_copies = std::make_unique<FileCopyPool>(&m_flushes);
    return true;
}

bool StagedInstall::HelperSucceeded()
{
    const std::optional<FileCopyPool::Failure> failure =
        m_copies ? m_copies->FirstFailure() : std::nullopt;
    if (!failure)
        return true;
    if (!m_helperFailureLogged) {
        m_helperFailureLogged = true;
        LogCopyFailure(failure->from, FinalName(failure->to), failure->error);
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
    return HelperSucceeded() && finished && CountBytes(0);
}

fs::path StagedInstall::FinalName(const fs::path& path) const
{
    fs::path below;
    for (fs::path above = path; above.has_relative_path(); above = above.parent_path()) {
        const auto made = m_createdFolderTargets.find(above);
        if (made != m_createdFolderTargets.end())
            return below.empty() ? made->second : made->second / below;
        below = below.empty() ? above.filename() : above.filename() / below;
    }
    return path;
}

bool StagedInstall::InMadeFolder(const fs::path& path)
{
    fs::path folder = path.parent_path();
    if (!m_lastMadeFolder.empty() && folder == m_lastMadeFolder)
        return true;
    for (fs::path above = folder; !above.empty(); above = above.parent_path()) {
        if (m_createdFolders.count(above)) {
            m_lastMadeFolder = std::move(folder);
            return true;
        }
        if (above == above.parent_path())
            break;
    }
    return false;
}

fs::path StagedInstall::NextStagedName(const fs::path& target) const
{
    return NewContentName(target.parent_path(), m_id, static_cast<unsigned>(m_entries.size()));
}

std::error_code StagedInstall::AddEntry(const fs::path& target, const fs::path& staged,
                                        bool replaces, bool folder)
{
    const unsigned n = static_cast<unsigned>(m_entries.size());
    Entry entry;
    entry.target = target;
    entry.staged = staged;
    entry.kept = KeptOldName(target.parent_path(), m_id, n);
    entry.replaces = replaces;
    entry.folder = folder;
    m_entries.push_back(std::move(entry));
    if (!m_journal)
        return {};
    // The identity tells the next install, should this one be killed once
    // the entry has its final name, that it is this install's own.
    FileIdentity made;
    if (std::error_code error = IdentityOf(staged, made))
        return error;
    return m_journal->RecordEntry(n, target, made, replaces);
}

std::optional<fs::path> StagedInstall::EnsureDirectory(const fs::path& folder)
{
    if (CancelRequested())
        return std::nullopt;
    std::error_code error;
    if (InMadeFolder(folder)) {
        NoteChange("make folder");
        if (fs::create_directory(folder, error)) {
            m_flushes.FolderMade(folder);
            return folder;
        }
        if (!error)
            return folder;
    } else {
        const fs::file_status status = fs::symlink_status(folder, error);
        const bool missing = status.type() == fs::file_type::not_found;
        bool link = false;
        if (missing)
            error.clear();
        else if (!error)
            link = status.type() == fs::file_type::symlink || IsLink(folder, error);
        if (!error && !missing && !link) {
            if (status.type() == fs::file_type::directory)
                return folder; // there already: used as it is
            error = std::make_error_code(std::errc::file_exists);
        }
#ifdef _WIN32
        if (!error && link) {
            // Wine's MoveFileExW moves what such a link leads to instead of
            // the link, and nothing proves that every file system on Windows
            // renames the link itself: the install stops, changing nothing
            // there, rather than move a folder outside Humwell's.
            wxLogError("%s is a link where the package has a folder. Move it away, then install "
                       "again.",
                       DisplayName(FinalName(folder)));
            return std::nullopt;
        }
#endif
        if (!error) {
            // New, or a link where the package has a folder: its content is
            // made in a new folder under a temporary name, which replaces the
            // link (kept for undoing) in the commit.
            const fs::path staged = NextStagedName(folder);
            NoteChange("make folder");
            if (fs::create_directory(staged, error)) {
                m_flushes.FolderMade(staged);
                m_createdFolders.insert(staged);
                m_createdFolderTargets.emplace(staged, folder);
                error = AddEntry(folder, staged, link, true);
                if (!error)
                    return staged;
            } else if (!error) {
                error = std::make_error_code(std::errc::file_exists);
            }
        }
    }
    LogSystemError(error, wxString::Format("Directory '%s' couldn't be created",
                                           DisplayName(FinalName(folder))));
    return std::nullopt;
}

template <class Make>
std::error_code StagedInstall::Place(const fs::path& to, Make make)
{
    if (InMadeFolder(to)) {
        NoteChange("make file");
        const std::error_code error = make(to);
        if (!error)
            m_flushes.FolderChanged(to.parent_path());
        return error;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(to, error);
    if (error && status.type() != fs::file_type::not_found)
        return error;
    if (status.type() == fs::file_type::directory && !IsLink(to, error))
        return std::make_error_code(std::errc::is_a_directory); // would throw away all it holds
    const fs::path staged = NextStagedName(to);
    NoteChange(fs::exists(status) ? "make new content" : "make file");
    error = make(staged);
    if (!error) {
        m_flushes.FolderChanged(to.parent_path());
        error = AddEntry(to, staged, fs::exists(status), false);
    }
    return error;
}

bool StagedInstall::PlaceFileCopy(const fs::path& from, const fs::path& to)
{
    if (CancelRequested())
        return false;
    if (m_progress)
        m_progress->OnFile(from);
    if (!HelperSucceeded())
        return false;
    if (ForCopyThreads(from, to)) {
        m_flushes.FolderChanged(to.parent_path());
        // While the copy threads have enough to do, the progress is reported
        // and a cancel heard as they copy.
        if (!m_copies->Add(from, to, [this] { return CountBytes(0); })) {
            HelperSucceeded(); // logs the failure that stopped the copies, if one did
            return false;
        }
        return CountBytes(0);
    }
    const ByteCounter counter = [this](std::uint64_t bytes) {
        NoteChange("copy piece");
        return CountBytes(bytes);
    };
    const std::error_code error =
        Place(to, [&](const fs::path& place) { return CopyFileContents(from, place, counter, &m_flushes); });
    // A copy stopped on request is no failure to tell the user about.
    if (error && !m_cancelled)
        LogCopyFailure(from, FinalName(to), error);
    return !error;
}

bool StagedInstall::PlaceLinkCopy(const fs::path& link, const fs::path& to)
{
    if (CancelRequested())
        return false;
    const std::error_code error =
        Place(to, [&link](const fs::path& place) { return CopyLink(link, place); });
    if (error)
        LogCopyFailure(link, FinalName(to), error);
    return !error;
}

bool StagedInstall::PlaceBytes(const fs::path& to, std::string_view bytes)
{
    if (CancelRequested())
        return false;
    const fs::path staged = NextStagedName(to);
    NoteChange("make new content");
    std::error_code error = WriteNewFile(staged, bytes, to);
    if (!error) {
        m_flushes.FolderChanged(to.parent_path());
        error = AddEntry(to, staged, true, false);
    }
    if (error) {
        LogSystemError(error,
                       wxString::Format("can't write buffer '%s' to disk.", DisplayName(to)));
        return false;
    }
    return true;
}

std::error_code StagedInstall::MakeChangesDurable()
{
    const std::error_code error = m_flushes.MakeDurable();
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

std::error_code StagedInstall::PutInPlace(Entry& entry, bool last)
{
    // Each rename changes the target's folder, done or not.
    m_flushes.FolderChanged(entry.target.parent_path());
    std::error_code error;
    if (!entry.replaces) {
        // Whatever took the name meanwhile is not replaced: the commit fails.
        NoteChange("put new in place");
        error = RenameNoReplace(entry.staged, entry.target);
        entry.inPlace = !error;
        return error;
    }
    if (entry.folder) {
        // A link where the package has a folder: no rename puts a folder
        // over it in one step, so the link takes its kept name first.
        NoteChange("keep old link");
        if ((error = RenameNoReplace(entry.target, entry.kept)))
            return error;
        entry.keptOld = true;
        NoteChange("put new in place");
        error = RenameNoReplace(entry.staged, entry.target);
        entry.inPlace = !error;
        return error;
    }
    std::error_code gone;
    if (last && !fs::exists(fs::symlink_status(entry.target, gone))) {
        // The list was removed meanwhile: a new one would name an ambience
        // whose install may yet be undone.
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    NoteChange("replace");
    error = ReplaceKeepingOld(entry.staged, entry.target, entry.kept, entry.keptOld);
    entry.inPlace = !error;
    return error;
}

bool StagedInstall::Commit()
{
    // Every copy is done before anything is flushed or put in place. A
    // cancel is no longer asked for: the commit has begun.
    if (m_copies) {
        const bool finished = m_copies->Finish(nullptr);
        if (!HelperSucceeded() || !finished) {
            Rollback();
            return false;
        }
    }
    // Every new file, folder and content, and the journal's record of each,
    // is on the disk before the first gets its final name, and every entry
    // is before the last one (the list) names them.
    std::error_code error = m_journal ? m_journal->Flush() : std::error_code();
    if (error)
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    else
        error = MakeChangesDurable();
    for (std::size_t i = 0; !error && i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        const bool last = i + 1 == m_entries.size();
        if (last && i > 0 && (error = MakeChangesDurable()))
            break;
        error = PutInPlace(entry, last);
        if (!error && last)
            error = FlushFolder(entry.target.parent_path());
        if (error)
            LogCommitFailure(entry.target, error);
    }
    if (!error && m_journal && (error = m_journal->RecordCommitted()))
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    if (error) {
        Rollback();
        return false;
    }

    // The install is on the disk: what was kept for undoing can go, and its
    // removal reaches the disk before the journal's, which the next install
    // would otherwise need to find the kept names. Should the process end
    // meanwhile, the next install finishes that from the journal.
    m_finished = true;
    if (m_progress)
        m_progress->OnInstalled();
    bool removedKept = false;
    for (const Entry& entry : m_entries) {
        if (!entry.keptOld)
            continue;
        NoteChange("remove kept old");
        if (RemoveTree(entry.kept))
            wxLogWarning("can't remove file '%s'", DisplayName(entry.kept));
        m_flushes.FolderChanged(entry.kept.parent_path());
        removedKept = true;
    }
    if (removedKept && MakeChangesDurable())
        m_journal = nullptr; // left for the next install's mending
    FinishJournal();
    return true;
}

void StagedInstall::RemoveLeftover(const fs::path& path)
{
    m_flushes.FolderChanged(path.parent_path());
    NoteChange("remove");
    if (const std::error_code error = RemoveTree(path)) {
        LogSystemError(error, wxString::Format("can't remove file '%s'", DisplayName(path)));
        m_cleanRollback = false;
    }
}

void StagedInstall::Undo(Entry& entry)
{
    // Every way of undoing changes the target's folder.
    m_flushes.FolderChanged(entry.target.parent_path());
    if (!entry.inPlace) {
        if (entry.folder && entry.keptOld) {
            // The link took its kept name, the new folder did not follow.
            NoteChange("put back kept old");
            if (const std::error_code error = RenameNoReplace(entry.kept, entry.target)) {
                LogCommitFailure(entry.target, error);
                m_cleanRollback = false;
            }
        }
        RemoveLeftover(entry.staged);
        return;
    }
    if (!entry.keptOld) {
        // New, or there was nothing to keep: the target was gone by then.
        RemoveLeftover(entry.target);
        return;
    }
    if (entry.folder)
        RemoveLeftover(entry.target); // a folder cannot be renamed over
    NoteChange("put back kept old");
    if (const std::error_code error = RenameOver(entry.kept, entry.target)) {
        LogCommitFailure(entry.target, error);
        m_cleanRollback = false;
    }
}

void StagedInstall::Rollback()
{
    if (m_finished)
        return;
    m_finished = true;
    // Nothing may still be writing into the folders about to be removed.
    if (m_copies)
        m_copies->Stop();
    if (m_journal && !m_entries.empty() && m_entries.back().inPlace) {
        // Past the instant that counts as done: a kill from here on must
        // still be undone, not finished, by the next install.
        if (const std::error_code error = m_journal->RecordUndoing())
            LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    }
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        Undo(*it);

    // The journal stays while anything is left to undo, for the next install
    // to finish; otherwise it goes once the undoing is on the disk.
    if (!m_journal)
        return;
    if (m_cleanRollback && !MakeChangesDurable())
        FinishJournal();
    m_journal = nullptr;
}
