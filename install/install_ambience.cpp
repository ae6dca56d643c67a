#include "install/install_ambience.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <wx/log.h>

#include "install/checks/install_checks.h"
#include "install/checks/listed_ambiences.h"
#include "install/commit/directory_tree_copy.h"
#include "install/commit/install_journal.h"
#include "install/commit/killed_install_recovery.h"
#include "install/commit/staged_install.h"
#include "install/format/descriptor_list.h"
#include "install/format/path_below.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io.h"
#include "install/fs/file_io_error.h"
#include "install/fs/folder_lock.h"
#include "install/fs/held_folder.h"
#include "install/fs/humwell_tops.h"
#include "install/fs/own_file.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"
#include "install/progress/install_progress.h"

namespace fs = std::filesystem;

namespace {

enum class LockState { Held, Cancelled, Unavailable };

// How the wait for the install lock ended, and for Unavailable the
// system's error that kept it.
struct LockWait {
    LockState state = LockState::Unavailable;
    std::error_code notTaken;
};

// One install at a time in a Humwell folder: a second one waits here, with
// its progress receiver told so, until the first ends or the user cancels.
LockWait TakeInstallLock(FolderLock& lock, const fs::path& installDir, InstallProgress* progress)
{
    bool told = false;
    for (;;) {
        bool acquired = false;
        if (const std::error_code notTaken = lock.TryAcquire(installDir / "data", acquired))
            return {LockState::Unavailable, notTaken};
        if (acquired)
            return {LockState::Held, {}};
        if (progress && !told) {
            progress->OnWaitingForOtherInstall();
            told = true;
        }
        if (progress && progress->CancelRequested())
            return {LockState::Cancelled, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// Through Humwell's top folders held as an install holds them: a link at
// one that another user could have put there refuses first.
Problem QuickCheckInstall(const fs::path& packageRoot, const fs::path& installDir,
                          PackageDescription& description)
{
    InstallPaths paths;
    if (installDir.empty())
        return CheckAndLocate(packageRoot, installDir, description, paths, false);
    Problem refusal;
    const std::shared_ptr<const HumwellTops> tops = HumwellTops::Open(installDir, refusal);
    if (refusal)
        return refusal;
    const HumwellTops::InUse inUse(*tops);
    return CheckAndLocate(packageRoot, installDir, description, paths, false);
}

InstallOutcome InstallAmbience(const fs::path& packageRoot, const fs::path& installDir,
                               InstallProgress* progress)
{
    InstallOutcome outcome;
    // Every folder on the copy's way is held open: the most files the
    // system lets this process open, before the mending and the measure
    // that hold folders open too.
    DeepestTreeToHold();
    // Humwell's top folders are held from here to the end, the lock taken
    // on the data folder held: every step reaches them through those
    // folders (humwell_tops.h), never by their paths again. A link there
    // that another user could have made refuses the install now.
    std::shared_ptr<const HumwellTops> tops;
    std::optional<HumwellTops::InUse> topsInUse;
    if (!installDir.empty()) {
        Problem refusal;
        tops = HumwellTops::Open(installDir, refusal);
        if (refusal) {
            outcome.result = InstallOutcome::Result::Refused;
            outcome.message = refusal.Message();
            return outcome;
        }
        topsInUse.emplace(*tops);
    }
    // The lock comes first, so that the checks see Humwell's folder as it
    // is once no other install is changing it.
    FolderLock lock;
    LockWait lockWait;
    if (!installDir.empty())
        lockWait = TakeInstallLock(lock, installDir, progress);
    if (lockWait.state == LockState::Cancelled) {
        outcome.result = InstallOutcome::Result::Cancelled;
        return outcome;
    }

    PackageDescription description;
    InstallPaths paths;
    Problem refusal = CheckAndLocate(packageRoot, installDir, description, paths);
    if (!refusal && lockWait.notTaken == FileIoError::LockOfAnotherUser) {
        // Closing installers of one's own would not help.
        refusal = Problem(wxString::Format("Humwell's folder %s could not be reserved for this "
                                           "install: another user of this computer holds the "
                                           "installer's lock for this folder. Install again once "
                                           "they are done, or ask an administrator.",
                                           DisplayName(installDir / "data")),
                          lockWait.notTaken);
    } else if (!refusal && lockWait.state != LockState::Held) {
        refusal = Problem(wxString::Format("Humwell's folder %s could not be reserved for this "
                                           "install (%s). Close other installers, then install "
                                           "again.",
                                           DisplayName(installDir / "data"),
                                           ErrorReason(lockWait.notTaken)),
                          lockWait.notTaken);
    }
    if (refusal) {
        outcome.result = InstallOutcome::Result::Refused;
        outcome.message = refusal.Message();
        return outcome;
    }
    const MendResult mended = MendKilledInstall(installDir);
    switch (mended.outcome) {
    case MendOutcome::Mended:
        break;
    case MendOutcome::Untrusted:
        outcome.result = InstallOutcome::Result::Refused;
        outcome.message = mended.refusal.Message();
        return outcome;
    case MendOutcome::Failed:
        outcome.result = InstallOutcome::Result::Failed;
        outcome.humwellUnchanged = false;
        return outcome;
    }
    // Before the first change of this install; the count of the bytes is
    // the progress's total too.
    std::uint64_t totalBytes = 0;
    CopiedTreeSize audio;
    refusal = CheckRoom(paths, DescriptorEntry(description).size(), totalBytes, audio);
#ifdef _WIN32
    // POSIX has no mandatory locks: nothing there keeps a rename out.
    if (!refusal)
        refusal = CheckFilesInUse(installDir, paths);
#endif
    if (refusal) {
        outcome.result = InstallOutcome::Result::Refused;
        outcome.message = refusal.Message();
        return outcome;
    }
    if (progress)
        progress->OnStart(totalBytes);

    InstallJournal journal;
    StagedInstall staging(progress, &journal);
    staging.SetLargestFileToCopy(audio.largestFile);
    for (const char* top : {"data", "images", "audio"})
        staging.HoldBelow(installDir / top);
    staging.NameFilesBelow(installDir);
    // The journal reaches the disk before the first change, naming the
    // folders where this install's temporary names can appear.
    const std::error_code journalError =
        journal.Begin(installDir, staging.Id(), {paths.dataTo, paths.imageTo, paths.audioTo},
                      {paths.dataTo.parent_path(), paths.imageTo.parent_path(),
                       paths.audioTo.parent_path(), paths.descriptorList.parent_path()},
                      {paths.audioTo});
    if (journalError)
        LogSystemError(journalError, wxString::Format("can't create file '%s'",
                                                      DisplayName(JournalPath(installDir))));
    bool done = !journalError && staging.PlaceFileCopy(paths.dataFrom, paths.dataTo)
        && staging.PlaceFileCopy(paths.imageFrom, paths.imageTo)
        && CopyDirectoryTree(paths.audioFrom, paths.audioTo, staging)
        && staging.FinishCopies();
    if (done) {
        // The list is the commit point, put in place last of all, in every
        // install: with the ambience's line, or its very bytes again where
        // the ambience is listed already, so that a reinstall too is done
        // at the instant the list is renamed. Its new content is made from
        // the list as late as possible, and made again from what it holds
        // just before its rename where it was changed meanwhile (by a
        // running Humwell, or the user): checked again each time against
        // the ambiences it lists now, since one listed meanwhile may own
        // what the install puts in place. The staged install keeps the
        // maker until its commit, past this block: it holds its own copy
        // of the images folder's path.
        done = staging.StageCommitPoint(
            paths.descriptorList, kLargestDescriptorList,
            [&description, images = installDir / "images"](const std::string& list,
                                                            std::string& made) -> Problem {
                if (Problem clash = ClashWithListedAmbiences(list, description, images))
                    return clash;
                const std::optional<std::string> updated = ListWithEntry(
                    list, description.ambienceName, DescriptorEntry(description));
                made = updated ? *updated : list;
                return {};
            });
    }
    if (done) {
        if (progress)
            progress->OnCommitStarted();
        done = staging.Commit();
    } else {
        staging.Rollback();
    }

    if (done)
        outcome.result = InstallOutcome::Result::Installed;
    else if (staging.Cancelled())
        outcome.result = InstallOutcome::Result::Cancelled;
    else
        outcome.result = InstallOutcome::Result::Failed;
    outcome.humwellUnchanged = !done && staging.RolledBackCleanly();
    return outcome;
}
