// FlushPlan on POSIX: the file system's type from `statfs` says whether its
// `syncfs` can be trusted.
#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/fs/held_folder.h"
#include "install/fs/posix/posix_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// -1 for none; otherwise the FlushKind every plan takes.
std::atomic<int> g_kindForTests{-1};

std::error_code LastError()
{
    return {errno, std::system_category()};
}

FlushKind KindOfType(const int fd, std::error_code& error)
{
#ifdef __linux__
    struct statfs status;
    if (::fstatfs(fd, &status) != 0) {
        error = LastError();
        return FlushKind::EachFileAndFolder;
    }
    switch (static_cast<unsigned long>(status.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return FlushKind::None;
    case EXT4_SUPER_MAGIC: // the same number for ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return FlushKind::WholeFileSystem;
    default:
        return FlushKind::EachFileAndFolder;
    }
#else
    // POSIX lets sync return before anything is written.
    (void)fd;
    (void)error;
    return FlushKind::EachFileAndFolder;
#endif
}

// A folder that cannot be opened because it is gone again (or swapped for a
// link below a folder held) needs no flush: its removal is a change of its
// parent.
bool Gone(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
        || error == std::errc::too_many_symbolic_link_levels;
}

} // namespace

void FlushPlan::SetKindForTests(std::optional<FlushKind> kind)
{
    g_kindForTests = kind ? static_cast<int>(*kind) : -1;
}

FlushKind FlushPlan::KindOfDevice(std::uint64_t device, std::intptr_t handle,
                                  std::error_code& error)
{
    const int forced = g_kindForTests.load();
    if (forced >= 0)
        return static_cast<FlushKind>(forced);
    const std::lock_guard<std::mutex> hold(m_mutex);
    const auto known = m_kinds.find(device);
    if (known != m_kinds.end())
        return known->second;
    const FlushKind kind = KindOfType(static_cast<int>(handle), error);
    if (!error)
        m_kinds.emplace(device, kind);
    return kind;
}

FlushKind FlushPlan::KindForNewFiles(std::intptr_t handle, std::error_code& error)
{
    error.clear();
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0) {
        error = LastError();
        return FlushKind::EachFileAndFolder;
    }
    const FlushKind kind = KindOfDevice(status.st_dev, handle, error);
    if (!error && kind == FlushKind::WholeFileSystem)
        m_writebackAhead.Add(status.st_dev, static_cast<int>(handle));
    return kind;
}

void FlushPlan::FolderChanged(const std::filesystem::path& folder)
{
    // Thousands of files in one folder: the same name again is the common
    // case, and comparing the names is cheaper than finding it in the set.
    if (folder.native() == m_lastChanged.native())
        return;
    m_changedFolders.insert(folder);
    m_lastChanged = folder;
}

FlushPlan::~FlushPlan()
{
    for (const auto& [device, fd] : m_wholeFileSystems)
        ::close(static_cast<int>(fd));
}

void FlushPlan::FolderChanged(const HeldFolder& folder)
{
    const int fd = static_cast<int>(folder.Handle());
    struct stat status;
    std::error_code error;
    if (::fstat(fd, &status) == 0) {
        const auto device = static_cast<std::uint64_t>(status.st_dev);
        const FlushKind kind = KindOfDevice(device, fd, error);
        if (!error && kind == FlushKind::None)
            return;
        if (!error && kind == FlushKind::WholeFileSystem) {
            if (!m_wholeFileSystems.count(device)) {
                const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (kept < 0) {
                    FolderChanged(folder.Path());
                    return;
                }
                m_wholeFileSystems.emplace(device, kept);
            }
            return;
        }
    }
    FolderChanged(folder.Path());
}

void FlushPlan::FolderMade(const HeldFolder& folder)
{
    if (folder.Parent())
        FolderChanged(*folder.Parent());
    else
        FolderChanged(folder.Path().parent_path());
    FolderChanged(folder);
}

std::error_code FlushPlan::MakeDurable()
{
    m_writebackAhead.Stop();
    std::vector<dev_t> synced;
    std::error_code error;
    for (const std::filesystem::path& folder : m_changedFolders) {
        // Through the folders held (Humwell's top folders as the install
        // holds them, below them without following a link), never by the
        // path again; a folder only (a FIFO another user put at a changed
        // folder's name fails the open, ENOTDIR: gone, instead of holding
        // the commit for ever).
        std::error_code notOpened;
        const HeldFolderPtr held = HeldFolder::OpenTop(folder, notOpened);
        if (!held) {
            if (Gone(notOpened))
                continue;
            error = notOpened;
            break;
        }
        const int fd = static_cast<int>(held->Handle());
        struct stat status;
        FlushKind kind = FlushKind::EachFileAndFolder;
        if (::fstat(fd, &status) != 0)
            error = LastError();
        else
            kind = KindOfDevice(status.st_dev, fd, error);
        if (!error && kind == FlushKind::WholeFileSystem
            && std::find(synced.begin(), synced.end(), status.st_dev) == synced.end()) {
            error = posix_file::FlushFileSystem(fd, "flush file system");
            synced.push_back(status.st_dev);
        } else if (!error && kind == FlushKind::EachFileAndFolder) {
            error = posix_file::Flush(fd, "flush folder");
            // EINVAL: a file system that has no flush for a folder.
            if (error == std::errc::invalid_argument)
                error.clear();
        }
        if (error)
            break;
    }
    for (const auto& [device, fd] : m_wholeFileSystems) {
        if (error)
            break;
        if (std::find(synced.begin(), synced.end(), static_cast<dev_t>(device)) != synced.end())
            continue;
        error = posix_file::FlushFileSystem(static_cast<int>(fd), "flush file system");
        synced.push_back(static_cast<dev_t>(device));
    }
    if (!error) {
        m_changedFolders.clear();
        m_lastChanged.clear();
        for (const auto& [device, fd] : m_wholeFileSystems)
            ::close(static_cast<int>(fd));
        m_wholeFileSystems.clear();
    }
    return error;
}
