#include "install/checks/free_space_check.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/fs/held_folder.h"
#include "install/fs/held_package.h"
#include "install/names/display_name.h"

#ifdef _WIN32
#include <windows.h>

#include "install/fs/file_io.h"
#include "install/fs/listed_type.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#endif

namespace fs = std::filesystem;

namespace {

#ifdef __linux__
constexpr unsigned long kExfatMagic = 0x2011BAB0; // not in every linux/magic.h
#endif

// Which file system holds `folder`: the device on POSIX, the volume's root
// on Windows.
std::error_code FileSystemOf(const fs::path& folder, std::string& key)
{
#ifdef _WIN32
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(folder.c_str(), volume, MAX_PATH + 1))
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    key = fs::path(volume).u8string();
#else
    // Through the folder as the install holds it (Humwell's top folders
    // held), by its path where it is no folder to hold.
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    struct stat status;
    if (held ? ::fstat(static_cast<int>(held->Handle()), &status) != 0
             : ::stat(folder.c_str(), &status) != 0)
        return std::error_code(errno, std::generic_category());
    key = std::to_string(status.st_dev);
#endif
    return {};
}

} // namespace

std::error_code SpaceOf(const fs::path& folder, FileSystemSpace& space)
{
    Allocation& allocation = space.allocation;
#ifdef _WIN32
    // What the caller may use: a disk quota is the caller's limit too.
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    space.freeBytes = available.QuadPart;
    wchar_t volume[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    const bool volumeKnown = ::GetVolumePathNameW(folder.c_str(), volume, MAX_PATH + 1);
    if (volumeKnown
        && ::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &clusters))
        allocation.blockBytes = std::uint64_t(sectorsPerCluster) * bytesPerSector;
    else
        allocation.blockBytes = 4096;
    // FAT and exFAT make no hard links: the commit keeps old versions by
    // copies there. Each new entry takes an MFT record of 1 KiB on NTFS (its
    // zone grows into the free clusters), as much elsewhere but on FAT and
    // exFAT, whose entries live in their folders' listings.
    DWORD flags = 0;
    wchar_t fileSystem[MAX_PATH + 1] = L"";
    const bool flagsKnown = volumeKnown
        && ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, fileSystem,
                                   MAX_PATH + 1);
    allocation.keepsOldByLink = flagsKnown && (flags & FILE_SUPPORTS_HARD_LINKS);
    const std::wstring name = fileSystem;
    allocation.entryBytes = name == L"FAT" || name == L"FAT32" || name == L"exFAT" ? 0 : 1024;
#else
    // As FileSystemOf: through the folder as the install holds it.
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    struct statvfs status;
    if (held ? ::fstatvfs(static_cast<int>(held->Handle()), &status) != 0
             : ::statvfs(folder.c_str(), &status) != 0)
        return std::error_code(errno, std::generic_category());
    // f_bavail, also where the installer runs as root, who may write into
    // the blocks that f_bfree counts besides: those are kept so that the
    // system's own services and its repair still work on a disk its users
    // filled, and an ambience is a user's files (which Humwell, run by the
    // user, could not have written there either).
    space.freeBytes = std::uint64_t(status.f_bavail) * status.f_frsize;
    allocation.blockBytes = status.f_frsize;
    allocation.keepsOldByLink = false;
    allocation.entryBytes = 1024;
#ifdef __linux__
    // Where the file system is known to make hard links, the old versions
    // the commit keeps cost no block; elsewhere (FAT, exFAT, a FUSE daemon,
    // anything unknown) they are counted as copies. ext2/3/4 and FAT make
    // their inodes with the file system; xfs, btrfs, f2fs and the rest take
    // room for each entry.
    struct statfs kind;
    if ((held ? ::fstatfs(static_cast<int>(held->Handle()), &kind)
              : ::statfs(folder.c_str(), &kind))
        == 0) {
        switch (static_cast<unsigned long>(kind.f_type)) {
        case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
        case TMPFS_MAGIC:
            allocation.keepsOldByLink = true;
            allocation.entryBytes = 0;
            break;
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
            allocation.keepsOldByLink = true;
            break;
        case MSDOS_SUPER_MAGIC:
        case kExfatMagic:
            allocation.entryBytes = 0;
            break;
        default:
            break;
        }
    }
#endif
#endif
    return {};
}

#ifndef _WIN32
namespace {

// Where a folder of the package goes, as the room count sees it: the
// existing folder there, held open (`fd`), or none where the install makes
// it (`fd` -1); the length of its path, for the journal's records.
struct Destination {
    int fd = -1;
    std::size_t pathBytes = 0;
};

// What a walk counts: the tree's measure and, where there is one, the room
// its copy adds.
struct Tally {
    CopiedTreeSize size;
    RoomCount* room = nullptr;
    // The package's folders are opened through it (held_package.h), and
    // each regular file's size is kept for the copy.
    const PackageAccess* package = nullptr;
    MeasuredSizes* sizes = nullptr;
};

// What copying an entry of the package named `name` adds to the folder
// `into` stands for: its name (and beside an existing folder's entries
// their temporary names, the new content's and the old's), the journal's
// record of it, and the old version of what it replaces.
std::uint64_t CountName(Tally& tally, const Destination& into, const char* name)
{
    const std::size_t length = std::strlen(name);
    if (into.fd < 0)
        return NameRoom(length); // made in a new folder under its final name
    tally.size.journalBytes += kJournalEntryBytes + into.pathBytes + 1 + length;
    return 2 * NameRoom(std::max(length, kLongestTemporaryName));
}

void CountReplaced(Tally& tally, const Destination& into, const char* name)
{
    struct stat old;
    if (into.fd < 0 || ::fstatat(into.fd, name, &old, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode))
        tally.room->KeepOld(static_cast<std::uint64_t>(old.st_size), S_ISLNK(old.st_mode));
}

// Adds the files the open folder `folder` holds to `tally` and sets
// `folders` to the folders in it, read through a listing of its own that is
// closed again: the walk holds no listing while it goes down. Each entry is
// asked for relative to its folder, and only a file of a type the listing
// does not tell, or a regular file for its size: the count walks each
// folder's path once, not once per file. With a room to count, each entry
// is looked for in `into` too.
void ListOpenFolder(int folder, Tally& tally, std::uint64_t depth,
                    std::vector<std::string>& folders, const Destination& into = {})
{
    CopiedTreeSize& size = tally.size;
    folders.clear();
    size.deepest = std::max(size.deepest, depth);
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::uint64_t nameRoom = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ++size.entries;
        bool isFolder = entry->d_type == DT_DIR;
        const bool asked = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN
            || (tally.room && entry->d_type == DT_LNK);
        struct stat status;
        if (asked) {
            if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(status.st_mode)) {
                size.Add(static_cast<std::uint64_t>(status.st_size));
                if (tally.sizes)
                    tally.sizes->Add(static_cast<std::uint64_t>(status.st_dev),
                                     static_cast<std::uint64_t>(status.st_ino),
                                     static_cast<std::uint64_t>(status.st_size));
            }
            isFolder = S_ISDIR(status.st_mode);
        }
        if (tally.room) {
            nameRoom += CountName(tally, into, name);
            if (asked && S_ISREG(status.st_mode))
                tally.room->AddFile(static_cast<std::uint64_t>(status.st_size));
            else if (asked && S_ISLNK(status.st_mode))
                tally.room->AddLink(static_cast<std::uint64_t>(status.st_size));
            // A folder of Humwell's where the package has one costs only
            // what goes into it; a link there is kept, and a folder made.
            CountReplaced(tally, into, name);
        }
        // A link is copied as a link: never followed.
        if (isFolder)
            folders.emplace_back(name);
    }
    ::closedir(listing);
    if (tally.room && (into.fd < 0 || nameRoom > 0))
        tally.room->AddFolderNames(nameRoom, into.fd < 0);
}

// The existing folder `name` in the existing folder `parent` of Humwell's,
// opened without following a link; -1 where there is none (or a link,
// which the install replaces by a folder it makes).
Destination DestinationBelow(const Destination& parent, const char* name)
{
    if (parent.fd < 0)
        return {};
    Destination below;
    below.fd = ::openat(parent.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    below.pathBytes = parent.pathBytes + 1 + std::strlen(name);
    return below;
}

// Adds what the folder `name` in the open folder `parent` holds, all the way
// down, to `tally`: walked by a stack of the folders on the way, one
// descriptor and the names still to see for each level, never by calls of
// its own, and never deeper than one level past kDeepestTreeWalked (a tree
// that deep is refused, however much deeper it goes). With a room to count,
// Humwell's folders on the same way are held beside the package's.
void MeasureFolderIn(int parent, const char* name, Tally& tally, std::uint64_t depth,
                     const Destination& parentInto = {})
{
    struct Level {
        int fd;
        Destination into;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };
    std::vector<Level> way;
    const auto goDown = [&](int from, const char* inner, const Destination& above) {
        const std::uint64_t at = depth + way.size();
        if (at > kDeepestTreeWalked + 1)
            return;
        std::error_code notOpened;
        const int fd = tally.package
            ? static_cast<int>(tally.package->Open(from, inner, PackageEntry::Folder, notOpened))
            : ::openat(from, inner, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                tally.size.deepest = std::max(tally.size.deepest, at); // as deep at least
            return;
        }
        const Destination into = tally.room ? DestinationBelow(above, inner) : Destination{};
        way.push_back({fd, into, {}});
        ListOpenFolder(fd, tally, at, way.back().folders, into);
    };
    goDown(parent, name, parentInto);
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next < level.folders.size()) {
            const std::string inner = std::move(level.folders[level.next++]);
            const Destination above = level.into;
            goDown(level.fd, inner.c_str(), above);
        } else {
            ::close(level.fd);
            if (level.into.fd >= 0)
                ::close(level.into.fd);
            way.pop_back();
        }
    }
}

// The measure of `tree` (and, with `room`, the count of its copy into the
// folder `into` stands for), the folders at its top shared with a second
// thread.
CopiedTreeSize MeasureTree(const fs::path& tree, bool followLink, RoomCount* room,
                           const Destination& into, MeasuredSizes* sizes)
{
    Tally tally{{}, room};
    // In its folder as the install holds it (Humwell's top folders held,
    // no link followed below them; a package held, held_package.h, with no
    // link followed below its root), the tree itself opened as asked.
    std::error_code error;
    const HeldFolderPtr parent = HeldFolder::OpenParentOf(tree, error);
    const fs::path name = tree.filename().empty() ? fs::path(".") : tree.filename();
    tally.package = parent ? parent->Package() : nullptr;
    tally.sizes = tally.package ? sizes : nullptr;
    const int top = !parent ? -1
        : tally.package
        ? static_cast<int>(
            tally.package->Open(parent->Handle(), name, PackageEntry::Folder, error))
        : ::openat(static_cast<int>(parent->Handle()), name.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC
                       | (followLink ? 0 : O_NOFOLLOW));
    if (top < 0)
        return tally.size;
    // The folders at the top are measured by this thread and one more, each
    // taking the next one in turn: the user waits for the measure before the
    // copy starts, on a tree of thousands of small files it is mostly a stat
    // of each file, and the second core has nothing to do yet.
    std::vector<std::string> folders;
    ListOpenFolder(top, tally, 1, folders, into);
    std::atomic<std::size_t> next{0};
    const auto measureFolders = [&](Tally& counted) {
        for (std::size_t i; (i = next++) < folders.size();)
            MeasureFolderIn(top, folders[i].c_str(), counted, 2, into);
    };
    std::optional<RoomCount> helpedRoom;
    if (room)
        helpedRoom.emplace(room->AllocationCounted());
    MeasuredSizes helpedSizes;
    Tally helped{{}, room ? &*helpedRoom : nullptr, tally.package,
                 tally.sizes ? &helpedSizes : nullptr};
    std::thread helper;
    if (folders.size() > 1) {
        try {
            helper = std::thread(measureFolders, std::ref(helped));
        } catch (const std::system_error&) {
            // No thread to be had: this one measures them all.
        }
    }
    measureFolders(tally);
    if (helper.joinable())
        helper.join();
    CopiedTreeSize& size = tally.size;
    size.bytes += helped.size.bytes;
    size.entries += helped.size.entries;
    size.largestFile = std::max(size.largestFile, helped.size.largestFile);
    size.deepest = std::max(size.deepest, helped.size.deepest);
    size.journalBytes += helped.size.journalBytes;
    if (room)
        room->Add(*helpedRoom);
    if (tally.sizes)
        tally.sizes->Merge(helpedSizes);
    ::close(top);
    return size;
}

} // namespace

CopiedTreeSize MeasureTreeToCopy(const fs::path& tree, bool followLink)
{
    return MeasureTree(tree, followLink, nullptr, {}, nullptr);
}

std::uint64_t MeasurePackageFile(const fs::path& file, MeasuredSizes& sizes)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    struct stat status;
    if (!folder
        || ::fstatat(static_cast<int>(folder->Handle()), file.filename().c_str(), &status,
                     AT_SYMLINK_NOFOLLOW)
            != 0
        || !S_ISREG(status.st_mode))
        return 0;
    sizes.Add(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
              static_cast<std::uint64_t>(status.st_size));
    return static_cast<std::uint64_t>(status.st_size);
}

void CountOldVersionOf(const fs::path& target, RoomCount& room)
{
    struct stat old;
    if (::lstat(target.c_str(), &old) == 0 && (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode)))
        room.KeepOld(static_cast<std::uint64_t>(old.st_size), S_ISLNK(old.st_mode));
}

CopiedTreeSize MeasureTreeToCopyInto(const fs::path& tree, const fs::path& into, RoomCount& room,
                                     MeasuredSizes* sizes)
{
    // The ambience's folder itself: there already, or made by the install
    // under a temporary name in Humwell's audio folder, which records it.
    Destination parent;
    parent.fd = ::open(into.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    parent.pathBytes = into.parent_path().native().size();
    Tally top{{}, &room};
    const std::string name = into.filename().native();
    Destination destination = DestinationBelow(parent, name.c_str());
    if (destination.fd < 0 && parent.fd >= 0) {
        room.AddFolderNames(CountName(top, parent, name.c_str()), false);
        CountReplaced(top, parent, name.c_str());
    }
    if (parent.fd >= 0)
        ::close(parent.fd);
    CopiedTreeSize size = MeasureTree(tree, true, &room, destination, sizes);
    size.journalBytes += top.size.journalBytes;
    if (destination.fd >= 0)
        ::close(destination.fd);
    return size;
}
#else
namespace {

// A folder of the package on the walk's way, and where it goes: an existing
// folder of Humwell's, or one the install makes.
struct FolderOnTheWay {
    fs::path into;
    bool existing = false;
    std::uint64_t nameRoom = 0; // what the copy adds to its listing
};

// The old version of what the copy replaces at `target`, if anything.
void CountReplaced(RoomCount& room, const fs::path& target)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (error)
        return;
    if (fs::is_symlink(status)) {
        room.KeepOld(MAX_PATH, true);
    } else if (fs::is_regular_file(status)) {
        const std::uintmax_t bytes = fs::file_size(target, error);
        // A read-only file is kept by a copy (ReplaceKeepingOldAt,
        // fs/windows/file_io_windows.cpp).
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        const bool readOnly =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
        room.KeepOld(error ? 0 : bytes, false, readOnly);
    }
}

CopiedTreeSize MeasureTree(const fs::path& tree, bool followLink, RoomCount* room,
                           const fs::path& into, bool intoExists)
{
    CopiedTreeSize size;
    std::error_code error;
    if (!followLink && IsLink(tree, error))
        return size;
    // The folders from the tree down to the entry the walk is at.
    std::vector<FolderOnTheWay> way{{into, intoExists}};
    const auto finishBelow = [&](std::size_t depth) {
        while (way.size() > depth) {
            if (room && (!way.back().existing || way.back().nameRoom > 0))
                room->AddFolderNames(way.back().nameRoom, !way.back().existing);
            way.pop_back();
        }
    };
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
         it.increment(error)) {
        ++size.entries;
        std::error_code entryError;
        const fs::file_type type = ListedType(*it, entryError);
        const std::size_t level = static_cast<std::size_t>(it.depth());
        finishBelow(level + 1);
        if (type == fs::file_type::directory) {
            size.deepest = std::max(size.deepest, static_cast<std::uint64_t>(it.depth()) + 2);
            // A tree that deep is refused, however much deeper it goes.
            if (size.deepest > kDeepestTreeWalked)
                it.disable_recursion_pending();
        }
        std::uintmax_t bytes = 0;
        if (type == fs::file_type::regular) {
            bytes = it->file_size(entryError);
            if (entryError)
                bytes = 0;
            else
                size.Add(bytes);
        } else if (type == fs::file_type::symlink) {
            // A link is copied as a link; the library on Windows would go
            // down a link to a folder.
            it.disable_recursion_pending();
        }
        if (!room)
            continue;
        FolderOnTheWay& folder = way.back();
        const fs::path target = folder.into / it->path().filename();
        const std::size_t length = it->path().filename().u8string().size();
        if (folder.existing) {
            folder.nameRoom += 2 * NameRoom(std::max(length, kLongestTemporaryName));
            size.journalBytes += kJournalEntryBytes + target.u8string().size();
            CountReplaced(*room, target);
        } else {
            folder.nameRoom += NameRoom(length);
        }
        if (type == fs::file_type::regular)
            room->AddFile(bytes);
        else if (type == fs::file_type::symlink)
            room->AddLink(MAX_PATH);
        else if (type == fs::file_type::directory) {
            std::error_code targetError;
            const bool existing = folder.existing
                && fs::symlink_status(target, targetError).type() == fs::file_type::directory;
            way.push_back({target, existing});
        }
    }
    finishBelow(0);
    return size;
}

} // namespace

CopiedTreeSize MeasureTreeToCopy(const fs::path& tree, bool followLink)
{
    return MeasureTree(tree, followLink, nullptr, {}, false);
}

void CountOldVersionOf(const fs::path& target, RoomCount& room)
{
    CountReplaced(room, target);
}

std::uint64_t MeasurePackageFile(const fs::path& file, MeasuredSizes&)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

CopiedTreeSize MeasureTreeToCopyInto(const fs::path& tree, const fs::path& into, RoomCount& room,
                                     MeasuredSizes*)
{
    // The ambience's folder itself: there already, or made by the install
    // under a temporary name in Humwell's audio folder, which records it.
    std::error_code error;
    const bool intoExists = fs::symlink_status(into, error).type() == fs::file_type::directory;
    std::uint64_t journalBytes = 0;
    if (!intoExists && fs::is_directory(into.parent_path(), error)) {
        const std::size_t length = into.filename().u8string().size();
        room.AddFolderNames(2 * NameRoom(std::max(length, kLongestTemporaryName)), false);
        journalBytes = kJournalEntryBytes + into.u8string().size();
        CountReplaced(room, into);
    }
    CopiedTreeSize size = MeasureTree(tree, true, &room, into, intoExists);
    size.journalBytes += journalBytes;
    return size;
}
#endif

wxString FormatSize(std::uint64_t bytes, bool roundUp)
{
    const bool gigabytes = bytes >= 1000000000u;
    const double unit = gigabytes ? 1e9 : 1e6;
    const double tenths = static_cast<double>(bytes) / unit * 10.0;
    const double shown = (roundUp ? std::ceil(tenths) : std::floor(tenths)) / 10.0;
    return wxString::Format("%.1f %s", shown, gigabytes ? "GB" : "MB");
}

RoomCount* RoomOnDisks::For(const fs::path& folder)
{
    std::string key;
    if (const std::error_code untold = FileSystemOf(folder, key))
        return nullptr;
    auto it = m_disks.find(key);
    if (it == m_disks.end()) {
        FileSystemSpace space;
        if (const std::error_code spaceUntold = SpaceOf(folder, space))
            space.freeBytes = UINT64_MAX; // not told: not refused
        it = m_disks.emplace(key, Disk{folder, space, RoomCount(space.allocation)}).first;
    }
    return &it->second.count;
}

std::vector<RoomOnFileSystem> RoomOnDisks::Rooms() const
{
    std::vector<RoomOnFileSystem> rooms;
    for (const auto& [key, disk] : m_disks)
        rooms.push_back({disk.folder, disk.space.freeBytes, disk.count.Bytes()});
    return rooms;
}

Problem ProblemWithRoom(const std::vector<RoomOnFileSystem>& rooms)
{
    for (const RoomOnFileSystem& room : rooms) {
        if (room.neededBytes <= room.freeBytes)
            continue;
        return wxString::Format(
            "There is not enough free space for this install on the disk that holds %s: it "
            "needs %s, and %s is free. Free up %s on that disk, then install again.",
            DisplayName(room.folder), FormatSize(room.neededBytes, true),
            FormatSize(room.freeBytes, false),
            FormatSize(room.neededBytes - room.freeBytes, true));
    }
    return {};
}
