#include "install/checks/write_access.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "install/format/temporary_names.h"

namespace fs = std::filesystem;

namespace {

bool IsPermissionRefusal(int error)
{
    // EPERM: an immutable folder (chattr +i); EROFS: a read-only mount.
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

bool RefusesWrites(const fs::path& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false; // missing or unreadable: the install's checks say so
#ifdef O_TMPFILE
    // A file without a name: nothing is left behind whatever happens next.
    int file = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file >= 0) {
        ::close(file);
        ::close(dir);
        return false;
    }
    const int tmpfileError = errno;
    // EOPNOTSUPP or EISDIR: the file system makes no unnamed files.
    if (tmpfileError != EOPNOTSUPP && tmpfileError != EISDIR && tmpfileError != EINVAL) {
        ::close(dir);
        return IsPermissionRefusal(tmpfileError);
    }
#endif
    const std::string name = std::string(kTemporaryNamePrefix) + NewInstallId() + "-probe";
    const int made = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                              0600);
    const int madeError = errno;
    if (made >= 0) {
        ::unlinkat(dir, name.c_str(), 0);
        ::close(made);
    }
    ::close(dir);
    return made < 0 && IsPermissionRefusal(madeError);
}
