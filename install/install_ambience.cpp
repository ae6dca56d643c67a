#include "install/install_ambience.h"

#include <chrono>
#include <optional>
#include <thread>

#include <wx/log.h>

#include "install/descriptor_list.h"
#include "install/directory_tree_copy.h"
#include "install/display_name.h"
#include "install/file_io.h"
#include "install/files_in_use.h"
#include "install/free_space_check.h"
#include "install/install_journal.h"
#include "install/install_progress.h"
#include "install/killed_install_recovery.h"
#include "install/held_folder.h"
#include "install/opened_zip.h"
#include "install/reserved_names.h"
#include "install/staged_install.h"
#include "install/system_error_log.h"
#include "install/temporary_names.h"
#include "install/windows_limits.h"

namespace fs = std::filesystem;

namespace {

// Whether the folder that holds `target` is reached from Humwell's top
// folder that holds it (data, images or audio, which may be links: they
// stay usable) without following a link: a name through a link there could
// reach a folder outside Humwell's.
bool ReachedWithoutLinks(const fs::path& installDir, const fs::path& target)
{
    const fs::path relative = target.lexically_relative(installDir);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    std::error_code error;
    const HeldFolderPtr top = HeldFolder::OpenTop(installDir / *relative.begin(), error);
    return top
        && HeldFolder::OpenPathBelow(top, relative.parent_path().lexically_relative(*relative.begin()),
                                     error);
}

const char kChooseHumwellFolder[] =
    "Click Browse and choose the folder where Humwell is installed.";

// Where each part of the package comes from and goes to.
struct InstallPaths {
    fs::path dataFrom, dataTo;
    fs::path imageFrom, imageTo;
    fs::path audioFrom, audioTo;
    fs::path descriptorList;
};

// A name from the description. The description's checks have made sure that
// it converts; should it not, the empty name makes the package's checks fail.
fs::path NameFromDescription(const std::string& bytes)
{
    return PathFromNameBytes(bytes).value_or(fs::path());
}

InstallPaths PathsFor(const fs::path& packageRoot, const fs::path& installDir,
                      const PackageDescription& description)
{
    const fs::path ambience = NameFromDescription(description.ambienceName);
    const fs::path dataFile = NameFromDescription(description.dataFileName);
    const fs::path imageFile = NameFromDescription(description.imageFileName);
    return {
        packageRoot / "data" / dataFile,     installDir / "data" / dataFile,
        packageRoot / "images" / imageFile,  installDir / "images" / imageFile,
        packageRoot / ambience,              installDir / "audio" / ambience,
        installDir / kDescriptorListPath,
    };
}

fs::file_type TypeOf(const fs::path& path)
{
    std::error_code error;
    return fs::status(path, error).type();
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

wxString MissingFromPackage(const char* what, const fs::path& path)
{
    return wxString::Format("The package has no %s %s. Ask the ambience's maker for a complete "
                            "package.",
                            what, DisplayName(path));
}

wxString CheckPackage(const InstallPaths& paths)
{
    if (TypeOf(paths.dataFrom) != fs::file_type::regular)
        return MissingFromPackage("data file", paths.dataFrom);
    if (TypeOf(paths.imageFrom) != fs::file_type::regular)
        return MissingFromPackage("image file", paths.imageFrom);
    if (TypeOf(paths.audioFrom) != fs::file_type::directory)
        return MissingFromPackage("audio folder", paths.audioFrom);
    return {};
}

wxString CheckHumwellFolder(const fs::path& installDir, const InstallPaths& paths)
{
    if (installDir.empty())
        return wxString("No install location is set. ") + kChooseHumwellFolder;
    const auto notHumwell = [&installDir](const char* missing) {
        return wxString::Format("%s does not look like a Humwell folder: it has no %s. %s",
                                DisplayName(installDir), missing, kChooseHumwellFolder);
    };
    if (TypeOf(paths.descriptorList) != fs::file_type::regular)
        return notHumwell(kDescriptorListPath);
    if (TypeOf(installDir / "images") != fs::file_type::directory)
        return notHumwell("images folder");
    if (TypeOf(installDir / "audio") != fs::file_type::directory)
        return notHumwell("audio folder");

    // A name with folders in it needs those folders at the destination too;
    // the installer makes only the ambience's own audio folder.
    for (const fs::path* target : {&paths.dataTo, &paths.imageTo, &paths.audioTo}) {
        if (TypeOf(target->parent_path()) != fs::file_type::directory)
            return wxString::Format("Humwell's folder has no folder %s for %s. %s",
                                    DisplayName(target->parent_path()), DisplayName(*target),
                                    kChooseHumwellFolder);
        // Below data, images and audio the install writes through no link:
        // it could lead out of Humwell's folder.
        if (!ReachedWithoutLinks(installDir, *target))
            return wxString::Format("A folder on the way to %s is a link. Humwell's folder must "
                                    "hold its own folders there: replace the link by the folder, "
                                    "then install again.",
                                    DisplayName(*target));
    }
    const fs::file_type audioType = TypeOf(paths.audioTo);
    if (audioType != fs::file_type::not_found && audioType != fs::file_type::directory)
        return wxString::Format("%s is in the way of the ambience's audio folder: it is not a "
                                "folder. Move it away, then install again.",
                                DisplayName(paths.audioTo));
    return {};
}

// The checks, and where everything goes once they have passed; the names
// in the audio tree only with `audioTree`, as that walks the whole tree.
wxString CheckAndLocate(const fs::path& packageRoot, const fs::path& installDir,
                        PackageDescription& description, InstallPaths& paths,
                        bool audioTree = true)
{
    const fs::path descriptionFile = packageRoot / kPackageDescriptionFileName;
    const std::optional<std::string> bytes = ReadFileBytes(descriptionFile);
    if (!bytes) {
        // Started from inside a zip file: Explorer extracted the installer
        // alone.
        std::error_code error;
        if (!fs::exists(descriptionFile, error) && !error
            && IsInOpenedZip(packageRoot, ExplorerTemporaryFolder())) {
            return "The installer was started from inside a zip file, without the rest of its "
                   "package. Extract the whole package (right-click, Extract All) and run the "
                   "installer from there.";
        }
        return wxString::Format("The package description file %s could not be read. Start the "
                                "installer that came in the ambience's package folder.",
                                DisplayName(descriptionFile));
    }
    wxString problem = ParsePackageDescription(*bytes, description);
    if (!problem.empty())
        return problem;
    paths = PathsFor(packageRoot, installDir, description);
    problem = ClashInDescription(description);
    if (problem.empty())
        problem = CheckPackage(paths);
    if (problem.empty())
        problem = CheckHumwellFolder(installDir, paths);
    if (problem.empty() && audioTree)
        problem = ClashInAudioFolder(paths.audioFrom);
    if (problem.empty() && SameFile(paths.dataTo, paths.descriptorList)) {
        // Another name for the list (a link, or a short name on Windows).
        problem = wxString::Format("The package's data file %s would be written over Humwell's "
                                   "list of ambiences. Ask the ambience's maker for a package "
                                   "with another data file name.",
                                   DisplayName(paths.dataTo));
    }
#ifdef _WIN32
    // The list's own short name is told above, as the list.
    for (const fs::path* target : {&paths.audioTo, &paths.dataTo, &paths.imageTo}) {
        if (problem.empty())
            problem = ShortNameAliasOf(*target);
    }
    if (problem.empty())
        problem = PathTooLongForWindows(paths.audioFrom, paths.audioTo,
                                        {paths.dataTo, paths.imageTo, paths.descriptorList});
#endif
    return problem;
}

std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

// Whether each file system written to has room for the install, a replaced
// file or tree counted twice, as the old stays until the commit (and is
// copied where there are no hard links); `totalBytes` is what the copy
// will count, `audio` the audio tree as measured.
wxString CheckRoom(const InstallPaths& paths, std::size_t entryBytes, std::uint64_t& totalBytes,
                   CopiedTreeSize& audio)
{
    audio = MeasureTreeToCopy(paths.audioFrom);
    // The copy holds every folder on its way open, from Humwell's audio
    // folder down: a tree deeper than that is refused before any change
    // rather than failed part-way.
    const std::uint64_t deepest = DeepestTreeToHold();
    if (audio.deepest + 1 > deepest)
        return wxString::Format("The ambience's audio folder %s is %llu folders deep; this "
                                "installer can go at most %llu folders deep. Make its tree "
                                "shallower, then install again.",
                                DisplayName(paths.audioFrom),
                                static_cast<unsigned long long>(audio.deepest),
                                static_cast<unsigned long long>(deepest - 1));
    totalBytes = SizeOf(paths.dataFrom) + SizeOf(paths.imageFrom) + audio.bytes;
    const std::uint64_t listBytes = SizeOf(paths.descriptorList);
    return ProblemWithFreeSpace({
        {paths.dataTo.parent_path(), SizeOf(paths.dataFrom), SizeOf(paths.dataTo)},
        {paths.imageTo.parent_path(), SizeOf(paths.imageFrom), SizeOf(paths.imageTo)},
        {paths.audioTo.parent_path(), audio.bytes, MeasureTreeToCopy(paths.audioTo, false).bytes,
         audio.entries + 1},
        {paths.descriptorList.parent_path(), listBytes + entryBytes + 2, listBytes},
    });
}

#ifdef _WIN32
// Whether another program holds open a file of Humwell's that the install
// would replace (a running Humwell holds its audio files so): Windows would
// rename nothing over it, and the commit would fail only after the whole
// copy. The list is replaced by every install, with the same bytes when
// the ambience is on it already (its rename is the install's commit
// point); a list that cannot be read now is left for the install to meet,
// and tell.
wxString CheckFilesInUse(const fs::path& installDir, const InstallPaths& paths)
{
    std::vector<fs::path> files{paths.dataTo, paths.imageTo};
    if (ReadFileBytes(paths.descriptorList))
        files.push_back(paths.descriptorList);
    return ProblemWithFilesInUse(installDir,
                                 FilesAnInstallReplaces(files, paths.audioFrom, paths.audioTo));
}
#endif

enum class LockState { Held, Cancelled, Unavailable };

// One install at a time in a Humwell folder: a second one waits here, with
// its progress receiver told so, until the first ends or the user cancels.
LockState TakeInstallLock(FolderLock& lock, const fs::path& installDir, InstallProgress* progress,
                          std::error_code& error)
{
    bool told = false;
    for (;;) {
        bool acquired = false;
        error = lock.TryAcquire(installDir / "data", acquired);
        if (error)
            return LockState::Unavailable;
        if (acquired)
            return LockState::Held;
        if (progress && !told) {
            progress->OnWaitingForOtherInstall();
            told = true;
        }
        if (progress && progress->CancelRequested())
            return LockState::Cancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}


} // namespace

wxString CheckInstall(const fs::path& packageRoot, const fs::path& installDir,
                      PackageDescription& description)
{
    InstallPaths paths;
    return CheckAndLocate(packageRoot, installDir, description, paths);
}

wxString QuickCheckInstall(const fs::path& packageRoot, const fs::path& installDir,
                           PackageDescription& description)
{
    InstallPaths paths;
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
    // The lock comes first, so that the checks see Humwell's folder as it
    // is once no other install is changing it.
    FolderLock lock;
    std::error_code lockError;
    LockState lockState = LockState::Unavailable;
    if (!installDir.empty())
        lockState = TakeInstallLock(lock, installDir, progress, lockError);
    if (lockState == LockState::Cancelled) {
        outcome.result = InstallOutcome::Result::Cancelled;
        return outcome;
    }

    PackageDescription description;
    InstallPaths paths;
    outcome.message = CheckAndLocate(packageRoot, installDir, description, paths);
    if (outcome.message.empty() && lockState != LockState::Held) {
        outcome.message = wxString::Format(
            "Humwell's folder %s could not be reserved for this install (%s). Close other "
            "installers, then install again.",
            DisplayName(installDir / "data"), ErrorReason(lockError));
    }
    if (!outcome.message.empty()) {
        outcome.result = InstallOutcome::Result::Refused;
        return outcome;
    }
    switch (MendKilledInstall(installDir, outcome.message)) {
    case MendOutcome::Mended:
        break;
    case MendOutcome::Untrusted:
        outcome.result = InstallOutcome::Result::Refused;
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
    outcome.message = CheckRoom(paths, DescriptorEntry(description).size(), totalBytes, audio);
#ifdef _WIN32
    // POSIX has no mandatory locks: nothing there keeps a rename out.
    if (outcome.message.empty())
        outcome.message = CheckFilesInUse(installDir, paths);
#endif
    if (!outcome.message.empty()) {
        outcome.result = InstallOutcome::Result::Refused;
        return outcome;
    }
    if (progress)
        progress->OnStart(totalBytes);

    InstallJournal journal;
    StagedInstall staging(progress, &journal);
    staging.SetLargestFileToCopy(audio.largestFile);
    for (const char* top : {"data", "images", "audio"})
        staging.HoldBelow(installDir / top);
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
        // Read the list as late as possible, so that the new one is based on
        // what Humwell holds now. It is the commit point, put in place last
        // of all, in every install: with the ambience's line added, or its
        // very bytes again where the ambience is listed already, so that a
        // reinstall too is done at the instant the list is renamed.
        const std::optional<std::string> list = ReadFileBytes(paths.descriptorList);
        if (!list) {
            wxLogSysError("can't open file '%s'", DisplayName(paths.descriptorList));
            done = false;
        } else {
            const std::optional<std::string> updated =
                AppendDescriptorEntry(*list, DescriptorEntry(description));
            done = staging.StageCommitPoint(paths.descriptorList, updated ? *updated : *list);
        }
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
