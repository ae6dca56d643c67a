#include "install/fs/held_package.h"

#include <fcntl.h>

#include "install/fs/posix/posix_file.h"

std::intptr_t PackageAccess::Open(std::intptr_t folder, const std::filesystem::path& name,
                                  PackageEntry what, std::error_code& error) const
{
    // O_NONBLOCK: a FIFO put at a package's name would hold the open until
    // a writer came; it opens at once and fails its check of kind.
    constexpr int kEvery = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    switch (what) {
    case PackageEntry::Root:
        fd = ::open(name.c_str(), kEvery | O_DIRECTORY);
        break;
    case PackageEntry::Folder:
        fd = ::openat(static_cast<int>(folder), name.c_str(), kEvery | O_DIRECTORY | O_NOFOLLOW);
        break;
    case PackageEntry::File:
        fd = ::openat(static_cast<int>(folder), name.c_str(), kEvery | O_NOFOLLOW | O_NOCTTY);
        break;
    }
    if (fd < 0) {
        error = posix_file::LastError();
        return -1;
    }
    error.clear();
    return fd;
}
