// FolderLock (folder_lock.h) on POSIX: flock on the folder itself.
#include "install/fs/folder_lock.h"

#include "install/fs/held_folder.h"
#include "install/fs/posix/posix_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using posix_file::LastError;

FolderLock::~FolderLock()
{
    // Closing the last descriptor of the open folder drops the lock.
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

std::error_code FolderLock::TryAcquire(const std::filesystem::path& folder, bool& acquired)
{
    acquired = m_held;
    if (m_held)
        return {};
    if (m_handle < 0) {
        // The folder, not a file in it: no rename ever replaces it, and the
        // lock leaves nothing behind on the disk. Humwell's data folder as
        // the install holds it (humwell_tops.h), opened again for a lock of
        // its own: flock binds to the open file, which the held folder's
        // other users share.
        std::error_code error;
        const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
        if (!held)
            return error;
        const int fd = ::openat(static_cast<int>(held->Handle()), ".",
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        m_handle = fd;
    }
    if (::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? std::error_code() : LastError();
    m_held = acquired = true;
    return {};
}
