#include "install/staged_install.h"

#include <random>

#include <wx/log.h>

#include "install/display_name.h"
#include "install/file_copy_pool.h"
#include "install/file_io.h"
#include "install/install_progress.h"

namespace fs = std::filesystem;

namespace {

void LogCopyFailure(const fs::path& from, const fs::path& to, const std::error_code& error)
{
    wxLogSysError(error.value(), "Failed to copy the file '%s' to '%s'", DisplayName(from),
                  DisplayName(to));
}

std::string RandomNamePrefix()
{
    std::random_device random;
    const unsigned long long value =
        (static_cast<unsigned long long>(random()) << 32) ^ random();
    return wxString::Format(".humwell-install-%016llx-", value).ToStdString();
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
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

StagedInstall::StagedInstall(InstallProgress* progress)
    : m_progress(progress), m_namePrefix(RandomNamePrefix())
{
}

StagedInstall::~StagedInstall()
{
    if (!m_finished)
        Rollback();
}

fs::path StagedInstall::UnusedNameBeside(const fs::path& target)
{
    for (;;) {
        fs::path candidate = target.parent_path() / (m_namePrefix + std::to_string(m_namesUsed++));
        if (!Exists(candidate))
            return candidate;
    }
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
        m_copies = std::make_unique<FileCopyPool>();
    return m_copies->TryAdd(from, to);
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
    // Reports the helper's progress meanwhile, and stops it on a cancel.
    const bool finished = m_copies->Finish([this] { return CountBytes(0); });
    // Then the helper's last bytes, which no poll may have seen: the last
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

bool StagedInstall::EnsureDirectory(const fs::path& folder)
{
    if (CancelRequested())
        return false;
    std::error_code error;
    if (fs::create_directory(folder, error)) {
        if (!InMadeFolder(folder))
            m_createdFolders.insert(folder);
        return true;
    }
    if (!error)
        return true; // there already, as a folder
    wxLogSysError(error.value(), "Directory '%s' couldn't be created", DisplayName(folder));
    return false;
}

void StagedInstall::StageReplacement(const fs::path& target, fs::path staged)
{
    m_replacements.push_back({target, std::move(staged), {}, ReplacementState::Staged});
}

template <class Make>
std::error_code StagedInstall::Place(const fs::path& to, Make make)
{
    // A new entry is made in place: if the install fails it is removed.
    std::error_code error = make(to);
    if (!error) {
        if (!InMadeFolder(to))
            m_createdFiles.push_back(to);
        return {};
    }
    if (error != std::errc::file_exists || (error = ReplaceableFile(to)))
        return error;
    fs::path staged = UnusedNameBeside(to);
    error = make(staged);
    if (!error)
        StageReplacement(to, std::move(staged));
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
    const ByteCounter counter = [this](std::uint64_t bytes) { return CountBytes(bytes); };
    const std::error_code error =
        Place(to, [&](const fs::path& place) { return CopyFileContents(from, place, counter); });
    // A copy stopped on request is no failure to tell the user about.
    if (error && !m_cancelled)
        LogCopyFailure(from, to, error);
    return !error;
}

bool StagedInstall::PlaceLinkCopy(const fs::path& link, const fs::path& to)
{
    if (CancelRequested())
        return false;
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (!error) {
        error = Place(to, [&target](const fs::path& place) {
            std::error_code made;
            fs::create_symlink(target, place, made);
            return made;
        });
    }
    if (error)
        LogCopyFailure(link, to, error);
    return !error;
}

bool StagedInstall::PlaceBytes(const fs::path& to, std::string_view bytes)
{
    if (CancelRequested())
        return false;
    const fs::path staged = UnusedNameBeside(to);
    if (const std::error_code error = WriteNewFile(staged, bytes, to)) {
        wxLogSysError(error.value(), "can't write buffer '%s' to disk.", DisplayName(to));
        return false;
    }
    StageReplacement(to, staged);
    return true;
}

bool StagedInstall::Commit()
{
    // Every copy is done before anything is replaced. A cancel is no longer
    // asked for: the commit has begun.
    if (m_copies) {
        const bool finished = m_copies->Finish(nullptr);
        if (!HelperSucceeded() || !finished) {
            Rollback();
            return false;
        }
    }
    for (Replacement& replacement : m_replacements) {
        std::error_code error;
        // The old file is only set aside, so that a later failure can still
        // restore it; a target that is gone by now has nothing to set aside.
        const fs::path setAside = UnusedNameBeside(replacement.target);
        fs::rename(replacement.target, setAside, error);
        if (!error) {
            replacement.setAside = setAside;
            replacement.state = ReplacementState::OldSetAside;
        }
        if (!error || error == std::errc::no_such_file_or_directory)
            fs::rename(replacement.staged, replacement.target, error);
        if (error) {
            wxLogSysError(error.value(), "can't commit changes to file '%s'",
                          DisplayName(replacement.target));
            Rollback();
            return false;
        }
        replacement.state = ReplacementState::InPlace;
    }
    m_finished = true;
    for (const Replacement& replacement : m_replacements) {
        std::error_code error;
        if (replacement.setAside.empty())
            continue;
#ifdef _WIN32
        // Windows removes no read-only file, and an old file copied from a
        // CD is one; the compiler's library clears the attribute for this.
        if (fs::symlink_status(replacement.setAside, error).type() == fs::file_type::regular)
            fs::permissions(replacement.setAside, fs::perms::owner_write, fs::perm_options::add,
                            error);
#endif
        if (!fs::remove(replacement.setAside, error) && error)
            wxLogWarning("can't remove file '%s'", DisplayName(replacement.setAside));
    }
    return true;
}

void StagedInstall::RemoveLeftover(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        wxLogSysError(error.value(), "can't remove file '%s'", DisplayName(path));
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
    for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it) {
        if (it->state == ReplacementState::Staged) {
            RemoveLeftover(it->staged);
            continue;
        }
        if (it->state == ReplacementState::OldSetAside)
            RemoveLeftover(it->staged);
        if (it->setAside.empty()) {
            // There was nothing to set aside: the target was gone by then.
            if (it->state == ReplacementState::InPlace)
                RemoveLeftover(it->target);
            continue;
        }
        std::error_code error;
        fs::rename(it->setAside, it->target, error);
        if (error) {
            wxLogSysError(error.value(), "can't commit changes to file '%s'",
                          DisplayName(it->target));
            m_cleanRollback = false;
        }
    }
    for (auto it = m_createdFiles.rbegin(); it != m_createdFiles.rend(); ++it)
        RemoveLeftover(*it);
    // A folder the install made goes with everything in it.
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it)
        RemoveLeftover(*it);
}
