#include "install/fs/file_identity.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h> // FS_IOC_GETVERSION
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

namespace {

std::error_code LastError()
{
    return {errno, std::system_category()};
}

#ifdef __linux__
// The inode's generation, asked of the open entry. Zero is taken for none:
// a file system that keeps no generation may answer it.
bool GenerationOf(int fd, std::uint32_t& generation)
{
    unsigned int value = 0; // the kernel writes an int, whatever the ioctl's type says
    if (::ioctl(fd, FS_IOC_GETVERSION, &value) != 0 || value == 0)
        return false;
    generation = value;
    return true;
}

// FS_IOC_GETVERSION needs a descriptor of the entry itself, and O_PATH
// descriptors take no ioctl: only a regular file or a folder is opened for
// it, never followed, without blocking (a lease, or a FIFO put in its place
// since) and without becoming a terminal; the open entry must still be the
// one statx saw.
bool GenerationAt(int folder, const char* name, const struct statx& seen, std::uint32_t& generation)
{
    if (!S_ISREG(seen.stx_mode) && !S_ISDIR(seen.stx_mode))
        return false;
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    const bool same = ::fstat(fd, &status) == 0 && status.st_ino == seen.stx_ino
        && status.st_dev == makedev(seen.stx_dev_major, seen.stx_dev_minor);
    const bool known = same && GenerationOf(fd, generation);
    ::close(fd);
    return known;
}

// `folder` is the entry itself, open, when `open` says so.
std::error_code Identify(int folder, const char* name, bool open, FileIdentity& identity)
{
    struct statx status;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (open ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0)
        return LastError();
    identity = {};
    identity.volume = makedev(status.stx_dev_major, status.stx_dev_minor);
    identity.file = status.stx_ino;
    if (status.stx_mask & STATX_BTIME) {
        identity.Add(IdentityProof::BirthTime);
        identity.stamp = static_cast<std::uint64_t>(status.stx_btime.tv_sec);
        identity.stampFraction = status.stx_btime.tv_nsec;
    }
    if (open ? GenerationOf(folder, identity.generation)
             : GenerationAt(folder, name, status, identity.generation))
        identity.Add(IdentityProof::Generation);
    return {};
}
#else
std::error_code Identify(int folder, const char* name, bool open, FileIdentity& identity)
{
    struct stat status;
    if ((open ? ::fstat(folder, &status) : ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW)) != 0)
        return LastError();
    identity = {};
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return {};
}
#endif

} // namespace

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity)
{
    return Identify(AT_FDCWD, path.c_str(), false, identity);
}

std::error_code IdentityAt(std::intptr_t folder, const std::filesystem::path& name,
                           FileIdentity& identity)
{
    return Identify(static_cast<int>(folder), name.c_str(), false, identity);
}

std::error_code IdentityOfOpen(std::intptr_t handle, FileIdentity& identity)
{
    return Identify(static_cast<int>(handle), "", true, identity);
}
