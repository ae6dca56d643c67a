#include "install/checks/install_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/checks/entries_in_the_way.h"
#include "install/checks/files_in_use.h"
#include "install/checks/listed_ambiences.h"
#include "install/checks/opened_zip.h"
#include "install/checks/reserved_names.h"
#include "install/checks/windows_limits.h"
#include "install/format/descriptor_list.h"
#include "install/format/path_below.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io.h"
#include "install/fs/held_folder.h"
#include "install/fs/held_package.h"
#include "install/fs/own_file.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"

namespace fs = std::filesystem;

namespace {

// Whether the folder that holds `target` is reached from Humwell's top
// folder that holds it (data, images or audio, which may be links: they
// stay usable) without following a link: a name through a link there could
// reach a folder outside Humwell's.
bool ReachedWithoutLinks(const fs::path& installDir, const fs::path& target)
{
    const std::optional<PathBelow> below = SplitBelow(installDir, target);
    if (!below)
        return false;
    std::error_code error;
    const HeldFolderPtr top = HeldFolder::OpenTop(installDir / below->first, error);
    return top && HeldFolder::OpenPathBelow(top, below->rest.parent_path(), error);
}

const char kChooseHumwellFolder[] =
    "Click Browse and choose the folder where Humwell is installed.";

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

// Whether `folder` is a folder the install can hold: through Humwell's top
// folders as the install holds them, never by the path again.
bool HeldFolderThere(const fs::path& folder)
{
    std::error_code error;
    return HeldFolder::OpenTop(folder, error) != nullptr;
}

// What `path` is, looked at in its folder as the install holds it (Humwell's
// top folders held, no link followed below them).
EntryKind KindInHeldFolder(const fs::path& path)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(path, error);
    return folder ? folder->KindOf(path.filename(), error) : EntryKind::Missing;
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Why a file read whole (ReadPlainFileAt) is no file the install may read,
// to embed in a message; empty for an error of the system's, such as one
// of access or sharing.
wxString WhyNotAFileToRead(const std::error_code& error, std::uint64_t largest)
{
    if (error == std::errc::too_many_symbolic_link_levels)
        return "it is a link";
    if (error == make_error_code(FileIoError::NotAPlainFile))
        return "it is not a plain file but a FIFO, a device, a folder or the like";
    if (error == make_error_code(FileIoError::TooLarge))
        return wxString::Format("it is larger than the %llu bytes such a file can have",
                                static_cast<unsigned long long>(largest));
    return {};
}

// Humwell's list as the install will read it, through the data folder held
// and never through a link: what else stands at its name refuses the
// install now, naming it. An error of access or sharing is left for the
// install to meet and tell, as a failure it undoes. Sets `read` to the
// bytes, where they could be read.
Problem CheckDescriptorList(const fs::path& list, const wxString& notHumwell,
                            std::optional<std::string>& read)
{
    std::error_code error;
    const HeldFolderPtr data = HeldFolder::OpenTop(list.parent_path(), error);
    std::string bytes;
    FileIdentity identity;
    if (data)
        error = ReadPlainFileAt(*data, list.filename(), kLargestDescriptorList, bytes, identity);
    if (!data || error == std::errc::no_such_file_or_directory)
        return notHumwell;
    if (!error)
        read = std::move(bytes);
    const wxString why = WhyNotAFileToRead(error, kLargestDescriptorList);
    if (why.empty())
        return {};
    return Problem(wxString::Format("Humwell's list of ambiences %s cannot be used: %s. Humwell "
                                    "keeps its list as a plain file: put it back as one, then "
                                    "install again.",
                                    DisplayName(list), why),
                   error);
}

Problem MissingFromPackage(const char* what, const fs::path& path)
{
    return wxString::Format("The package has no %s %s. Ask the ambience's maker for a complete "
                            "package.",
                            what, DisplayName(path));
}

// What the package's `path` is, looked at in its folder as the package is
// held (held_package.h: no link followed below its root), never what a link
// there leads to.
EntryKind KindInPackage(const fs::path& path)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(path, error);
    return folder ? folder->KindOf(path.filename(), error) : EntryKind::Missing;
}

// The first folder on the way from the package's root down to `path` (the
// last of them `path` itself with `itself`) that is a link, which the
// install does not follow: a package handed over by another user could lead
// it to a folder of root's. Nothing where none is, or where a folder is
// missing (told as missing).
std::optional<fs::path> LinkOnPackageWay(const fs::path& packageRoot, const fs::path& path,
                                         bool itself)
{
    const fs::path root = packageRoot.empty() ? fs::path(".") : packageRoot;
    const std::optional<PathBelow> below = SplitBelow(root, path.empty() ? "." : path);
    std::error_code error;
    HeldFolderPtr folder = below ? HeldFolder::OpenTop(root, error) : nullptr;
    if (!folder || below->relative == ".")
        return std::nullopt;
    const fs::path way = itself ? below->relative : below->relative.parent_path();
    fs::path reached = packageRoot;
    for (const fs::path& component : way) {
        reached /= component;
        const EntryKind kind = folder->KindOf(component, error);
        if (kind == EntryKind::Link)
            return reached;
        if (kind != EntryKind::Folder
            || !(folder = HeldFolder::OpenBelow(folder, component, error)))
            return std::nullopt;
    }
    return std::nullopt;
}

Problem CheckPackage(const fs::path& packageRoot, const InstallPaths& paths)
{
    // Below the package's root nothing is read through a link: `data`,
    // `images` or the ambience's folder as a link to another user's folder
    // would copy that user's files into Humwell's folder.
    for (const auto& [path, itself] : {std::pair(&paths.dataFrom, false),
                                       std::pair(&paths.imageFrom, false),
                                       std::pair(&paths.audioFrom, true)}) {
        if (const std::optional<fs::path> link = LinkOnPackageWay(packageRoot, *path, itself))
            return wxString::Format("The package's folder %s is a link, which the installer does "
                                    "not follow. Ask the ambience's maker for a package that "
                                    "holds the folder itself.",
                                    DisplayName(*link));
    }
    // The copy opens its sources without following a link: a link would
    // fail it part-way.
    for (const auto& [what, path] : {std::pair("data file", &paths.dataFrom),
                                     std::pair("image file", &paths.imageFrom)}) {
        if (KindInPackage(*path) == EntryKind::Link)
            return wxString::Format("The package's %s %s is a link, which the installer does not "
                                    "follow. Ask the ambience's maker for a package that holds "
                                    "the file itself.",
                                    what, DisplayName(*path));
    }
    if (KindInPackage(paths.dataFrom) != EntryKind::File)
        return MissingFromPackage("data file", paths.dataFrom);
    if (KindInPackage(paths.imageFrom) != EntryKind::File)
        return MissingFromPackage("image file", paths.imageFrom);
    if (KindInPackage(paths.audioFrom) != EntryKind::Folder)
        return MissingFromPackage("audio folder", paths.audioFrom);
    return {};
}

Problem CheckHumwellFolder(const fs::path& installDir, const InstallPaths& paths,
                           const PackageDescription& description)
{
    if (installDir.empty())
        return wxString("No install location is set. ") + kChooseHumwellFolder;
    const auto notHumwell = [&installDir](const char* missing) {
        return wxString::Format("%s does not look like a Humwell folder: it has no %s. %s",
                                DisplayName(installDir), missing, kChooseHumwellFolder);
    };
    std::optional<std::string> list;
    if (Problem problem =
            CheckDescriptorList(paths.descriptorList, notHumwell(kDescriptorListPath), list))
        return problem;
    if (!HeldFolderThere(installDir / "images"))
        return notHumwell("images folder");
    if (!HeldFolderThere(installDir / "audio"))
        return notHumwell("audio folder");

    // Before the folders on the targets' way are looked for: where one is
    // there in another letter case, Windows would find it, and that is told.
    // A list that cannot be read now is left for the install to meet, and
    // tell.
    if (list) {
        if (const Problem clash =
                ClashWithListedAmbiences(*list, description, installDir / "images"))
            return clash;
    }
    if (const Problem clash = CaseClashInHumwellFolder(installDir, description))
        return clash;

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
    for (const auto& [what, path] : {std::pair("data file", &paths.dataTo),
                                     std::pair("image", &paths.imageTo)}) {
        if (KindInHeldFolder(*path) == EntryKind::Folder)
            return wxString::Format("%s is in the way of the ambience's %s: it is a folder. Move "
                                    "it away, then install again.",
                                    DisplayName(*path), what);
    }
    const fs::file_type audioType = TypeOf(paths.audioTo);
    if (audioType != fs::file_type::not_found && audioType != fs::file_type::directory)
        return wxString::Format("%s is in the way of the ambience's audio folder: it is not a "
                                "folder. Move it away, then install again.",
                                DisplayName(paths.audioTo));
    return {};
}

// A path's bytes as the journal records it (UTF-8 on Windows).
std::size_t PathBytes(const fs::path& path)
{
#ifdef _WIN32
    return path.u8string().size();
#else
    return path.native().size();
#endif
}

// The journal's start record and those of the installer's own besides the
// entries (the commit, an undo), without their paths.
constexpr std::uint64_t kJournalStartBytes = 512;

std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

} // namespace

Problem CheckAndLocate(const fs::path& packageRoot, const fs::path& installDir,
                       PackageDescription& description, InstallPaths& paths, bool audioTree)
{
    // Read as Humwell's list is: relative to the package's folder, no link
    // followed, no FIFO waited for (the window reads it on its own thread),
    // never more than a description can hold.
    const fs::path descriptionFile = packageRoot / kPackageDescriptionFileName;
    std::error_code error;
    // An empty root is the folder the installer runs in, as a path
    // joined to it says.
    const HeldFolderPtr root = HeldFolder::OpenTop(packageRoot.empty() ? "." : packageRoot, error);
    std::string bytes;
    FileIdentity identity;
    if (root)
        error = ReadPlainFileAt(*root, kPackageDescriptionFileName, kLargestPackageDescription,
                                bytes, identity);
    if (error) {
        // Started from inside a zip file: Explorer extracted the installer
        // alone.
        if (error == std::errc::no_such_file_or_directory
            && IsInOpenedZip(packageRoot, ExplorerTemporaryFolder())) {
            return "The installer was started from inside a zip file, without the rest of its "
                   "package. Extract the whole package (right-click, Extract All) and run the "
                   "installer from there.";
        }
        const wxString why = WhyNotAFileToRead(error, kLargestPackageDescription);
        return Problem(wxString::Format("The package description file %s could not be read: %s. "
                                        "Start the installer that came in the ambience's package "
                                        "folder.",
                                        DisplayName(descriptionFile),
                                        why.empty() ? ErrorReason(error) : why),
                       error);
    }
    Problem problem = ParsePackageDescription(bytes, description);
    if (problem)
        return problem;
    paths = PathsFor(packageRoot, installDir, description);
    problem = ClashInDescription(description);
    if (!problem)
        problem = CheckPackage(packageRoot, paths);
    if (!problem)
        problem = CheckHumwellFolder(installDir, paths, description);
    if (!problem && audioTree)
        problem = ClashInAudioFolder(paths.audioFrom);
    if (!problem && audioTree)
        problem = EntryInTheWayOfTree(paths.audioFrom, paths.audioTo);
    if (!problem && SameFile(paths.dataTo, paths.descriptorList)) {
        // Another name for the list (a link, or a short name on Windows).
        problem = wxString::Format("The package's data file %s would be written over Humwell's "
                                   "list of ambiences. Ask the ambience's maker for a package "
                                   "with another data file name.",
                                   DisplayName(paths.dataTo));
    }
#ifdef _WIN32
    // The list's own short name is told above, as the list.
    for (const fs::path* target : {&paths.audioTo, &paths.dataTo, &paths.imageTo}) {
        if (!problem)
            problem = ShortNameAliasOf(*target);
    }
    if (!problem)
        problem = PathTooLongForWindows(paths.audioFrom, paths.audioTo,
                                        {paths.dataTo, paths.imageTo, paths.descriptorList});
#endif
    return problem;
}

Problem CheckRoom(const InstallPaths& paths, std::size_t entryBytes, std::uint64_t& totalBytes,
                  CopiedTreeSize& audio, std::vector<RoomOnFileSystem>* rooms)
{
    // What the install will add to each disk: the new files and folders,
    // the replaced files' new content (their old versions as they are kept,
    // for nothing by a hard link, their size by a copy), the names it adds
    // to each folder, the new list and the journal; nothing for what it
    // leaves as it is. A disk the system tells nothing of is counted on
    // its own and never refused.
    RoomOnDisks disks;
    RoomCount untold{Allocation{}};
    const auto roomIn = [&](const fs::path& folder) -> RoomCount& {
        RoomCount* room = disks.For(folder);
        return room ? *room : untold;
    };
    // The sizes measured here are what the copy may read (held_package.h):
    // a package file swapped or grown since fails it before a byte is
    // written, instead of filling the disk past what was counted.
    MeasuredSizes measured;
    audio = MeasureTreeToCopyInto(paths.audioFrom, paths.audioTo,
                                  roomIn(paths.audioTo.parent_path()), &measured);
    const std::uint64_t dataBytes = MeasurePackageFile(paths.dataFrom, measured);
    const std::uint64_t imageBytes = MeasurePackageFile(paths.imageFrom, measured);
#ifndef _WIN32
    // On Windows the measure keeps no sizes (its walk goes by paths).
    if (const HeldPackage* package = HeldPackage::InUseHere())
        package->Access().KeepMeasured(std::move(measured));
#endif
    // The copy holds every folder on its way open, from Humwell's audio
    // folder down: a tree deeper than that is refused before any change
    // rather than failed part-way.
    const std::uint64_t deepest = DeepestTreeToHold();
    // The measure goes no deeper than kDeepestTreeWalked and one level.
    if (audio.deepest + 1 > deepest)
        return wxString::Format("The ambience's audio folder %s is %s%llu folders deep; this "
                                "installer can go at most %llu folders deep. Make its tree "
                                "shallower, then install again.",
                                DisplayName(paths.audioFrom),
                                audio.deepest > kDeepestTreeWalked ? "more than " : "",
                                static_cast<unsigned long long>(
                                    std::min<std::uint64_t>(audio.deepest, kDeepestTreeWalked)),
                                static_cast<unsigned long long>(deepest - 1));
    totalBytes = dataBytes + imageBytes + audio.bytes;

    // The journal's start and the folders it names, then a record for each
    // entry of the commit, each with its path.
    std::uint64_t journalBytes = kJournalStartBytes + audio.journalBytes;
    for (const fs::path* named : {&paths.dataTo, &paths.imageTo, &paths.audioTo,
                                  &paths.descriptorList, &paths.audioTo})
        journalBytes += PathBytes(*named) + PathBytes(named->parent_path());
    // Each file placed beside its final name under a temporary one, its old
    // version (if any) kept under another until the end.
    std::map<fs::path, std::uint64_t> names;
    const auto place = [&](const fs::path& target, std::uint64_t bytes) {
        RoomCount& room = roomIn(target.parent_path());
        room.AddFile(bytes);
        CountOldVersionOf(target, room);
        names[target.parent_path()] +=
            2 * NameRoom(std::max(PathBytes(target.filename()), kLongestTemporaryName));
        journalBytes += kJournalEntryBytes + PathBytes(target);
    };
    place(paths.dataTo, dataBytes);
    place(paths.imageTo, imageBytes);
    // Every install stages the list again: its old bytes, at most the new
    // line and its line break added.
    place(paths.descriptorList, SizeOf(paths.descriptorList) + entryBytes + 2);
    const fs::path journal = JournalPath(paths.descriptorList.parent_path().parent_path());
    RoomCount& journalRoom = roomIn(journal.parent_path());
    journalRoom.AddFile(journalBytes);
    names[journal.parent_path()] += NameRoom(PathBytes(journal.filename()));
    for (const auto& [folder, nameRoom] : names)
        roomIn(folder).AddFolderNames(nameRoom, false);
    const std::vector<RoomOnFileSystem> needed = disks.Rooms();
    if (rooms)
        *rooms = needed;
    return ProblemWithRoom(needed);
}

#ifdef _WIN32
Problem CheckFilesInUse(const fs::path& installDir, const InstallPaths& paths)
{
    // A list that cannot be read now is left for the install to meet, and
    // tell.
    std::vector<fs::path> files{paths.dataTo, paths.imageTo};
    std::error_code error;
    const HeldFolderPtr data = HeldFolder::OpenTop(paths.descriptorList.parent_path(), error);
    std::string list;
    FileIdentity identity;
    if (data
        && !ReadPlainFileAt(*data, paths.descriptorList.filename(), kLargestDescriptorList, list,
                            identity))
        files.push_back(paths.descriptorList);
    return ProblemWithFilesInUse(installDir,
                                 FilesAnInstallReplaces(files, paths.audioFrom, paths.audioTo));
}
#endif
