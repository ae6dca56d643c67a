#include "install/checks/free_space_check.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "install/fs/held_folder.h"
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
#endif

namespace fs = std::filesystem;

namespace {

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
#ifdef _WIN32
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    space.freeBytes = available.QuadPart;
    wchar_t volume[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (::GetVolumePathNameW(folder.c_str(), volume, MAX_PATH + 1)
        && ::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                               &clusters))
        space.blockBytes = std::uint64_t(sectorsPerCluster) * bytesPerSector;
    else
        space.blockBytes = 4096;
#else
    // As FileSystemOf: through the folder as the install holds it.
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    struct statvfs status;
    if (held ? ::fstatvfs(static_cast<int>(held->Handle()), &status) != 0
             : ::statvfs(folder.c_str(), &status) != 0)
        return std::error_code(errno, std::generic_category());
    // f_bavail: what is free to a process that is not privileged, as root's
    // reserve is no room for Humwell's files.
    space.freeBytes = std::uint64_t(status.f_bavail) * status.f_frsize;
    space.blockBytes = status.f_frsize;
#endif
    return {};
}

#ifndef _WIN32
namespace {

// Adds the files the open folder `folder` holds to `size` and sets
// `folders` to the folders in it, read through a listing of its own that is
// closed again: the walk holds no listing while it goes down. Each entry is
// asked for relative to its folder, and only a file of a type the listing
// does not tell, or a regular file for its size: the count walks each
// folder's path once, not once per file.
void ListOpenFolder(int folder, CopiedTreeSize& size, std::uint64_t depth,
                    std::vector<std::string>& folders)
{
    folders.clear();
    size.deepest = std::max(size.deepest, depth);
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ++size.entries;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(status.st_mode))
                size.Add(static_cast<std::uint64_t>(status.st_size));
            isFolder = S_ISDIR(status.st_mode);
        }
        // A link is copied as a link: never followed.
        if (isFolder)
            folders.emplace_back(name);
    }
    ::closedir(listing);
}

// Adds what the folder `name` in the open folder `parent` holds, all the way
// down, to `size`: walked by a stack of the folders on the way, one
// descriptor and the names still to see for each level, never by calls of
// its own, and never deeper than one level past kDeepestTreeWalked (a tree
// that deep is refused, however much deeper it goes).
void MeasureFolderIn(int parent, const char* name, CopiedTreeSize& size, std::uint64_t depth)
{
    struct Level {
        int fd;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };
    std::vector<Level> way;
    const auto goDown = [&](int from, const char* inner) {
        const std::uint64_t at = depth + way.size();
        if (at > kDeepestTreeWalked + 1)
            return;
        const int fd = ::openat(from, inner, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                size.deepest = std::max(size.deepest, at); // as deep at least
            return;
        }
        way.push_back({fd, {}});
        ListOpenFolder(fd, size, at, way.back().folders);
    };
    goDown(parent, name);
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next < level.folders.size()) {
            const std::string inner = std::move(level.folders[level.next++]);
            goDown(level.fd, inner.c_str());
        } else {
            ::close(level.fd);
            way.pop_back();
        }
    }
}

} // namespace

CopiedTreeSize MeasureTreeToCopy(const fs::path& tree, bool followLink)
{
    CopiedTreeSize size;
    // In its folder as the install holds it (Humwell's top folders held,
    // no link followed below them), the tree itself opened as asked.
    std::error_code error;
    const HeldFolderPtr parent = HeldFolder::OpenParentOf(tree, error);
    const fs::path name = tree.filename().empty() ? fs::path(".") : tree.filename();
    const int top = parent ? ::openat(static_cast<int>(parent->Handle()), name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC
                                          | (followLink ? 0 : O_NOFOLLOW))
                           : -1;
    if (top < 0)
        return size;
    // The folders at the top are measured by this thread and one more, each
    // taking the next one in turn: the user waits for the measure before the
    // copy starts, on a tree of thousands of small files it is mostly a stat
    // of each file, and the second core has nothing to do yet.
    std::vector<std::string> folders;
    ListOpenFolder(top, size, 1, folders);
    std::atomic<std::size_t> next{0};
    const auto measureFolders = [&](CopiedTreeSize& into) {
        for (std::size_t i; (i = next++) < folders.size();)
            MeasureFolderIn(top, folders[i].c_str(), into, 2);
    };
    CopiedTreeSize helped;
    std::thread helper;
    if (folders.size() > 1) {
        try {
            helper = std::thread(measureFolders, std::ref(helped));
        } catch (const std::system_error&) {
            // No thread to be had: this one measures them all.
        }
    }
    measureFolders(size);
    if (helper.joinable())
        helper.join();
    size.bytes += helped.bytes;
    size.entries += helped.entries;
    size.largestFile = std::max(size.largestFile, helped.largestFile);
    size.deepest = std::max(size.deepest, helped.deepest);
    ::close(top);
    return size;
}
#else
CopiedTreeSize MeasureTreeToCopy(const fs::path& tree, bool followLink)
{
    CopiedTreeSize size;
    std::error_code error;
    if (!followLink && IsLink(tree, error))
        return size;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
         it.increment(error)) {
        ++size.entries;
        std::error_code entryError;
        const fs::file_type type = ListedType(*it, entryError);
        if (type == fs::file_type::directory) {
            size.deepest = std::max(size.deepest, static_cast<std::uint64_t>(it.depth()) + 2);
            // A tree that deep is refused, however much deeper it goes.
            if (size.deepest > kDeepestTreeWalked)
                it.disable_recursion_pending();
        }
        if (type == fs::file_type::regular) {
            const std::uintmax_t bytes = it->file_size(entryError);
            if (!entryError)
                size.Add(bytes);
        } else if (type == fs::file_type::symlink) {
            // A link is copied as a link; the library on Windows would go
            // down a link to a folder.
            it.disable_recursion_pending();
        }
    }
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

Problem ProblemWithFreeSpace(const std::vector<PlannedWrite>& writes)
{
    std::vector<PlannedWriteOn> told;
    std::map<std::string, FileSystemSpace> spaces;
    for (const PlannedWrite& write : writes) {
        std::string key;
        if (const std::error_code untold = FileSystemOf(write.folder, key))
            continue;
        auto [it, added] = spaces.try_emplace(key);
        if (added) {
            if (const std::error_code spaceUntold = SpaceOf(write.folder, it->second))
                it->second.freeBytes = UINT64_MAX; // not told: not refused
        }
        told.push_back({write, key, it->second});
    }
    return ProblemWithFreeSpaceOn(told);
}

Problem ProblemWithFreeSpaceOn(const std::vector<PlannedWriteOn>& writes)
{
    struct Need {
        fs::path folder; // the first folder written to there, for the message
        FileSystemSpace space;
        std::uint64_t bytes = 0;
    };
    std::map<std::string, Need> needs;
    for (const PlannedWriteOn& on : writes) {
        const PlannedWrite& write = on.write;
        auto [it, added] = needs.try_emplace(on.fileSystem);
        Need& need = it->second;
        if (added) {
            need.folder = write.folder;
            need.space = on.space;
        }
        // Every entry takes at least a block (a folder's listing, a link).
        need.bytes += write.bytes + write.replacedBytes + write.entries * need.space.blockBytes;
    }
    for (const auto& [key, need] : needs) {
        if (need.bytes <= need.space.freeBytes)
            continue;
        return wxString::Format(
            "There is not enough free space for this install on the disk that holds %s: it "
            "needs %s, and %s is free. Free up %s on that disk, then install again.",
            DisplayName(need.folder), FormatSize(need.bytes, true),
            FormatSize(need.space.freeBytes, false),
            FormatSize(need.bytes - need.space.freeBytes, true));
    }
    return {};
}
