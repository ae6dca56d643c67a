#pragma once

// The pieces file_io_posix.cpp, held_folder_posix.cpp and flush_plan_posix.cpp
// share: POSIX only.

#include <optional>
#include <string_view>
#include <system_error>

#include <sys/types.h>
#include <unistd.h>

#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/fs/held_folder.h"

namespace posix_file {

inline std::error_code LastError()
{
    return {errno, std::system_category()};
}

// Closes the descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Moved, for a stack of them (a walk down a tree).
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports the result: a failed close can mean lost data.
    std::error_code Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? std::error_code() : LastError();
    }
private:
    int m_fd;
};

std::error_code WriteAll(int fd, const char* data, std::size_t size);

// The flushes an install relies on, each a change the observer sees
// (change_observer.h) as `change`, which may fail it without the flush:
// `fsync` of an open file or folder, `fdatasync` of a file whose size and
// content alone matter (the journal, appended to), and `syncfs` of the
// file system that holds the open `fd`. (The writes ahead,
// writeback_ahead.h, only start writes early, on a clock of their own: no
// one relies on them, and they are not told.)
std::error_code Flush(int fd, const char* change);
std::error_code FlushData(int fd, const char* change);
std::error_code FlushFileSystem(int fd, const char* change);

// Gives the entry open as `fd`, just made by this process, the owner and
// group `to` (held_folder.h), where this process runs as root: no one else
// may give a file away. Nothing is asked of the system where the entry has
// them already (a file system that keeps one owner for all, FAT or most
// FUSE ones, says so of each new entry); a refusal is the answer. The mode
// stays: a folder keeps its setgid bit, and the installer makes no file
// with a setuid or setgid bit that a change of owner would clear.
std::error_code GiveAway(int fd, const NewEntryOwner& to);
// The same for the link `name` in `folder`, just made by this process:
// opened itself (O_PATH) and given away only where it is still a link of
// this process's user, so that an entry another user put at its name
// meanwhile is never given to anyone (FileIoError::NotTheOneMade).
std::error_code GiveLinkAway(int folder, const char* name, const NewEntryOwner& to);

// The copy of `fromName` in the folder `fromFolder` to the new file `toName`
// in `toFolder`. The source is opened without following a link and without
// waiting for a writer, and must be a regular file. `kind` is the new
// file's flush kind, asked of `plan` once the file is made where it is not
// known yet. Each piece is told to the change observer as "copy piece",
// whose error ends the copy. The new file is given to `owner` (GiveAway)
// before its first byte.
std::error_code CopyAt(int fromFolder, const char* fromName, int toFolder, const char* toName,
                       const ByteCounter& onPiece, FlushPlan* plan, std::optional<FlushKind> kind,
                       const NewEntryOwner& owner = {});

// Writes `bytes` to the new file `name` in `folder` with exactly `mode`,
// flushed before it returns; on failure the file is removed again. The file
// is given to `owner` first (GiveAway), before the mode, which a change of
// owner could clear bits of.
std::error_code WriteNewFileAt(int folder, const char* name, std::string_view bytes, mode_t mode,
                               const NewEntryOwner& owner = {});

} // namespace posix_file
