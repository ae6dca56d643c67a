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

// A folder in the way of a file is not replaced: that would throw away
// whatever it holds.
std::error_code ReplaceableFile(const fs::path& path)
{
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory)
        return std::make_error_code(std::errc::is_a_directory);
    return {};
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

bool StagedInstall::HandToHelper(const fs::path& from, const fs::path& to)
{
    if (!InMadeFolder(to))
        return false;
    // A large file stays on this thread, which names it while it is copied
    // and can stop between its pieces on a cancel.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(from, error);
    if (error || size > FileCopyPool::kLargestFile)
        return false;
    if (!m_copies)
        m_copies = std::make_unique<FileCopyPool>(&m_flushes);
    if (!m_copies->TryAdd(from, to))
        return false;
    m_flushes.FolderChanged(to.parent_path());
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
        LogCopyFailure(failure->from, failure->to, failure->error);
    }
    return false;
}

bool StagedInstall::FinishCopies()
{
    if (!m_copies)
        return true;
    // Reports the copy thread's progress meanwhile, and stops it on a cancel.
    const bool finished = m_copies->Finish([this] { return CountBytes(0); });
    // Then the copy thread's last bytes, which no poll may have seen: the last
    // report is the whole.
    return HelperSucceeded() && finished && CountBytes(0);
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

std::error_code StagedInstall::RecordIfNew(const fs::path& path, bool& recorded)
{
    recorded = false;
    if (!m_journal)
        return {};
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::exists(status))
        return {};
    if (status.type() != fs::file_type::not_found)
        return error;
    recorded = true;
    return m_journal->RecordMade(path);
}

bool StagedInstall::EnsureDirectory(const fs::path& folder)
{
    if (CancelRequested())
        return false;
    const bool inMadeFolder = InMadeFolder(folder);
    bool recorded = false;
    std::error_code error;
    if (!inMadeFolder)
        error = RecordIfNew(folder, recorded);
    if (!error) {
        NoteChange("make folder");
        if (fs::create_directory(folder, error)) {
            m_flushes.FolderMade(folder);
            if (!inMadeFolder)
                m_createdFolders.insert(folder);
            return true;
        }
        if (recorded && m_journal)
            m_journal->RecordNotMade(folder);
    }
    if (!error)
        return true; // there already, as a folder
    LogSystemError(error,
                   wxString::Format("Directory '%s' couldn't be created", DisplayName(folder)));
    return false;
}

std::error_code StagedInstall::StageReplacement(const fs::path& target, const fs::path& staged)
{
    const unsigned n = static_cast<unsigned>(m_replacements.size());
    m_replacements.push_back({target, staged, KeptOldName(target.parent_path(), m_id, n)});
    return m_journal ? m_journal->RecordReplacement(n, target) : std::error_code();
}

template <class Make>
std::error_code StagedInstall::Place(const fs::path& to, Make make)
{
    // A new entry is made in place: if the install fails it is removed.
    const bool inMadeFolder = InMadeFolder(to);
    bool recorded = false;
    if (!inMadeFolder) {
        if (std::error_code error = RecordIfNew(to, recorded))
            return error;
    }
    NoteChange("make file");
    std::error_code error = make(to);
    if (!error)
        m_flushes.FolderChanged(to.parent_path());
    if (!error) {
        if (!inMadeFolder)
            m_createdFiles.push_back(to);
        return {};
    }
    if (error != std::errc::file_exists || (error = ReplaceableFile(to)))
        return error;
    if (recorded && (error = m_journal->RecordNotMade(to)))
        return error;
    const fs::path staged =
        NewContentName(to.parent_path(), m_id, static_cast<unsigned>(m_replacements.size()));
    NoteChange("make new content");
    error = make(staged);
    if (!error)
        m_flushes.FolderChanged(to.parent_path());
    if (!error)
        error = StageReplacement(to, staged);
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
    if (HandToHelper(from, to))
        return CountBytes(0);
    const ByteCounter counter = [this](std::uint64_t bytes) {
        NoteChange("copy piece");
        return CountBytes(bytes);
    };
    const std::error_code error =
        Place(to, [&](const fs::path& place) {
            return CopyFileContents(from, place, counter, &m_flushes);
        });
    // A copy stopped on request is no failure to tell the user about.
    if (error && !m_cancelled)
        LogCopyFailure(from, to, error);
    return !error;
}

bool StagedInstall::PlaceLinkCopy(const fs::path& link, const fs::path& to)
{
    if (CancelRequested())
        return false;
    const std::error_code error =
        Place(to, [&link](const fs::path& place) { return CopyLink(link, place); });
    if (error)
        LogCopyFailure(link, to, error);
    return !error;
}

bool StagedInstall::PlaceBytes(const fs::path& to, std::string_view bytes)
{
    if (CancelRequested())
        return false;
    const fs::path staged =
        NewContentName(to.parent_path(), m_id, static_cast<unsigned>(m_replacements.size()));
    NoteChange("make new content");
    std::error_code error = WriteNewFile(staged, bytes, to);
    if (!error)
        m_flushes.FolderChanged(to.parent_path());
    if (!error)
        error = StageReplacement(to, staged);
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

bool StagedInstall::Commit()
{
    // Every copy is done before anything is flushed or replaced. A cancel is
    // no longer asked for: the commit has begun.
    if (m_copies) {
        const bool finished = m_copies->Finish(nullptr);
        if (!HelperSucceeded() || !finished) {
            Rollback();
            return false;
        }
    }
    // Every new file, folder and content is on the disk before the first old
    // file is replaced, and every replaced file is before the last one (the
    // list) names them.
    std::error_code error = m_journal ? m_journal->Flush() : std::error_code();
    if (error)
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    else
        error = MakeChangesDurable();
    for (std::size_t i = 0; !error && i < m_replacements.size(); ++i) {
        Replacement& replacement = m_replacements[i];
        const bool last = i + 1 == m_replacements.size();
        if (last && i > 0 && (error = MakeChangesDurable()))
            break;
        NoteChange("replace");
        error = ReplaceKeepingOld(replacement.staged, replacement.target, replacement.kept,
                                  replacement.keptOld);
        m_flushes.FolderChanged(replacement.target.parent_path());
        if (!error) {
            replacement.inPlace = true;
            if (last)
                error = FlushFolder(replacement.target.parent_path());
        }
        if (error)
            LogCommitFailure(replacement.target, error);
    }
    if (!error && m_journal && (error = m_journal->RecordCommitted()))
        LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    if (error) {
        Rollback();
        return false;
    }

    // The install is on the disk: what was kept for undoing can go.
    m_finished = true;
    for (const Replacement& replacement : m_replacements) {
        if (!replacement.keptOld)
            continue;
        NoteChange("remove kept old");
        if (RemoveTree(replacement.kept))
            wxLogWarning("can't remove file '%s'", DisplayName(replacement.kept));
        m_flushes.FolderChanged(replacement.kept.parent_path());
    }
    // The journal goes only once the removals are on the disk: a power cut
    // before would leave the kept names with no record that they are this
    // install's, and nothing would ever remove them.
    if (MakeChangesDurable())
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

void StagedInstall::Rollback()
{
    if (m_finished)
        return;
    m_finished = true;
    // Nothing may still be writing into the folders about to be removed.
    if (m_copies)
        m_copies->Stop();
    if (m_journal && !m_replacements.empty() && m_replacements.back().inPlace) {
        // Past the instant that counts as done: a kill from here on must
        // still be undone, not finished, by the next install.
        if (const std::error_code error = m_journal->RecordUndoing())
            LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    }
    for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it) {
        if (!it->inPlace) {
            RemoveLeftover(it->staged);
            continue;
        }
        if (!it->keptOld) {
            // There was nothing to keep: the target was gone by then.
            RemoveLeftover(it->target);
            continue;
        }
        NoteChange("put back kept old");
        m_flushes.FolderChanged(it->target.parent_path());
        if (const std::error_code error = RenameOver(it->kept, it->target)) {
            LogCommitFailure(it->target, error);
            m_cleanRollback = false;
        }
    }
    for (auto it = m_createdFiles.rbegin(); it != m_createdFiles.rend(); ++it)
        RemoveLeftover(*it);
    // A folder the install made goes with everything in it.
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it)
        RemoveLeftover(*it);

    // The journal stays while anything is left to undo, for the next install
    // to finish; otherwise it goes once the undoing is on the disk.
    if (!m_journal)
        return;
    if (m_cleanRollback && !MakeChangesDurable())
        FinishJournal();
    m_journal = nullptr;
}
