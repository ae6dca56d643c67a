#include "install/fs/file_io.h"

#include "install/fs/change_observer.h"
#include "install/fs/file_io_error.h"
#include "install/fs/flush_plan.h"
#include "install/fs/held_folder.h"
#include "install/fs/held_package.h"
#include "install/fs/own_file.h"
#include "install/fs/posix/posix_file.h"
#include "install/names/display_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix_file::FileDescriptor;
using posix_file::LastError;
using posix_file::WriteAll;

std::error_code posix_file::WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code posix_file::Flush(int fd, const char* change)
{
    if (std::error_code refused = NoteChange(change))
        return refused;
    return ::fsync(fd) == 0 ? std::error_code() : LastError();
}

std::error_code posix_file::FlushData(int fd, const char* change)
{
    if (std::error_code refused = NoteChange(change))
        return refused;
    return ::fdatasync(fd) == 0 ? std::error_code() : LastError();
}

std::error_code posix_file::FlushFileSystem(int fd, const char* change)
{
    if (std::error_code refused = NoteChange(change))
        return refused;
#ifdef __linux__
    return ::syncfs(fd) == 0 ? std::error_code() : LastError();
#else
    // Elsewhere no file system is flushed whole (flush_plan_posix.cpp).
    (void)fd;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

namespace {

// What `status`, an entry's, becomes when given to `to`: its own owner or
// group where `to` leaves one.
bool HasOwner(const struct stat& status, const NewEntryOwner& to)
{
    return (to.owner == NewEntryOwner::kLeave || status.st_uid == to.owner)
        && (to.group == NewEntryOwner::kLeave || status.st_gid == to.group);
}

} // namespace

std::error_code posix_file::GiveAway(int fd, const NewEntryOwner& to)
{
    if (!to.Gives() || ::geteuid() != 0)
        return {};
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return LastError();
    if (HasOwner(status, to))
        return {};
    return ::fchown(fd, static_cast<uid_t>(to.owner), static_cast<gid_t>(to.group)) == 0
        ? std::error_code()
        : LastError();
}

std::error_code posix_file::GiveLinkAway(int folder, const char* name, const NewEntryOwner& to)
{
    if (!to.Gives() || ::geteuid() != 0)
        return {};
#ifdef O_PATH
    // The link itself, held: what is looked at is what is given away.
    FileDescriptor link(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid())
        return LastError();
    const int at = link.get();
    const char* const atName = "";
    const int atFlags = AT_EMPTY_PATH;
#else
    const int at = folder;
    const char* const atName = name;
    const int atFlags = AT_SYMLINK_NOFOLLOW;
#endif
    struct stat status;
    if (::fstatat(at, atName, &status, atFlags) != 0)
        return LastError();
    if (!S_ISLNK(status.st_mode) || status.st_uid != ::geteuid())
        return make_error_code(FileIoError::NotTheOneMade);
    if (HasOwner(status, to))
        return {};
    return ::fchownat(at, atName, static_cast<uid_t>(to.owner), static_cast<gid_t>(to.group),
                      atFlags)
            == 0
        ? std::error_code()
        : LastError();
}

namespace {

// The read/write loop for where copy_file_range will not copy. One
// buffer per thread, so memory does not grow with the number of files.
std::error_code CopyByBuffer(int in, int out, std::uint64_t& copied, std::uint64_t size,
                             const ByteCounter& onPiece)
{
    constexpr std::size_t kBufferSize = 1 << 20;
    thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    while (copied < size) {
        const ssize_t got = ::read(in, buffer.get(), kBufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (got == 0)
            break; // the file was shortened while we copied it
        if (std::error_code error = WriteAll(out, buffer.get(), static_cast<std::size_t>(got)))
            return error;
        copied += static_cast<std::uint64_t>(got);
        if (onPiece && !onPiece(static_cast<std::uint64_t>(got)))
            return std::make_error_code(std::errc::operation_canceled);
    }
    return {};
}

// Starts the disk writes of a new file while the copy goes on, so that the
// flush of the whole file system at the commit (`syncfs`) finds little left
// to write and the install ends about when the disk does. On Linux,
// sync_file_range(SYNC_FILE_RANGE_WRITE) queues the pages written so far; it
// makes nothing durable by itself (no metadata, no disk cache), so the
// commit's flush stays what the install relies on, and a failure here
// changes nothing but the time. Elsewhere it does nothing.
//
// A file smaller than kSmallest is left to the writes started for the whole
// file system (writeback_ahead.h), which write thousands of them in one
// batch: started one by one, the writes of thousands of small files cost
// the copy threads more CPU than they save.
//
// A large file's writes start every kWindow bytes, and the window two before
// the one just started is waited for and dropped from the page cache
// (posix_fadvise(POSIX_FADV_DONTNEED)): the copy of a large file then holds
// about three windows of it in memory instead of all of it, and goes at the
// disk's pace instead of filling memory first, so that its progress shows
// what the disk has taken. A copy of a few GB that fills the page cache costs
// more than its writes where memory has to be found first (on a virtual
// machine whose host took the free memory back, say). Waiting for the window just before instead, the copy
// stood still more often while a flush of the file system held back the
// writes queued behind it.
class EarlyWriteback {
public:
    explicit EarlyWriteback(int fd) : m_fd(fd) {}
    // After each piece: `written` bytes of the file are written so far.
    void Written(std::uint64_t written)
    {
        if (written - m_started >= kWindow)
            Start(written);
    }
    // When the copy has ended; false for a small file, whose writes are
    // left to the whole file system's.
    bool Ended(std::uint64_t written)
    {
        if (written < kSmallest)
            return false;
        if (written > m_started)
            Start(written);
        return true;
    }

private:
    static constexpr std::uint64_t kSmallest = 1 << 20;
    static constexpr std::uint64_t kWindow = 8 << 20;
    void Start(std::uint64_t upTo)
    {
#ifdef __linux__
        ::sync_file_range(m_fd, static_cast<off64_t>(m_started),
                          static_cast<off64_t>(upTo - m_started), SYNC_FILE_RANGE_WRITE);
        if (m_previous > m_dropped) {
            const off64_t from = static_cast<off64_t>(m_dropped);
            const off64_t length = static_cast<off64_t>(m_previous - m_dropped);
            ::sync_file_range(m_fd, from, length,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                  | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(m_fd, from, length, POSIX_FADV_DONTNEED);
        }
#endif
        m_dropped = m_previous;
        m_previous = m_started;
        m_started = upTo;
    }
    int m_fd;
    std::uint64_t m_started = 0;  // the bytes whose writes have started
    std::uint64_t m_previous = 0; // where the last window started
    std::uint64_t m_dropped = 0;  // the bytes written and dropped from the cache
};

bool KernelCannotCopy(int error)
{
    // Another file system on an old kernel, a file system without support,
    // or a kernel without the call: fall back to reading and writing.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
        || error == EPERM;
}

std::error_code CopyContents(int in, int out, std::uint64_t size, const ByteCounter& onPiece)
{
    std::uint64_t copied = 0;
#ifdef __linux__
    // Pieces small enough to report progress and to stop on request within
    // a fraction of a second, even at the 10 MB/s of a slow USB stick.
    constexpr std::size_t kPieceSize = 2 << 20;
    while (copied < size) {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, kPieceSize, 0);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            if (KernelCannotCopy(errno))
                break;
            return LastError();
        }
        if (moved == 0)
            break; // some files report a size they do not deliver this way
        copied += static_cast<std::uint64_t>(moved);
        if (onPiece && !onPiece(static_cast<std::uint64_t>(moved)))
            return std::make_error_code(std::errc::operation_canceled);
    }
#endif
    // Whatever copy_file_range did not copy (all of it off Linux) goes by
    // buffer; the file offsets of both descriptors already stand where it
    // stopped.
    return CopyByBuffer(in, out, copied, size, onPiece);
}

// Closes a file this module made and removes it again if anything failed,
// the close included: no partial file is left behind.
std::error_code FinishNewFile(FileDescriptor& file, int folder, const char* name,
                              std::error_code error)
{
    const std::error_code closeError = file.Close();
    if (!error)
        error = closeError;
    if (error)
        ::unlinkat(folder, name, 0);
    return error;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The package must hold still while it is copied: a source that another
// program grew, shortened or rewrote meanwhile gives a copy that matches
// neither version. `before` is the source as the copy began, `copied` the
// bytes written to the new file.
std::error_code SourceHeldStill(int in, std::uint64_t copied, const struct stat& before)
{
    // The source is read to its end: bytes beyond the size it had when the
    // copy began mean it grew meanwhile, whatever its size says now.
    char beyond;
    ssize_t got;
    while ((got = ::read(in, &beyond, 1)) < 0 && errno == EINTR) {
    }
    if (got != 0)
        return got > 0 ? std::error_code(FileIoError::SourceChanged) : LastError();
    struct stat source;
    if (::fstat(in, &source) != 0)
        return LastError();
    if (source.st_size != before.st_size || !SameTime(source.st_mtim, before.st_mtim)
        || copied != static_cast<std::uint64_t>(before.st_size))
        return FileIoError::SourceChanged;
    return {};
}

} // namespace

// The copy of `fromName` in the folder `fromFolder` to the new file `toName`
// in `toFolder` (AT_FDCWD for whole paths). `kind` is the new file's flush
// kind, asked of `plan` once the file is made where it is not known yet.
std::error_code posix_file::CopyAt(int fromFolder, const char* fromName, int toFolder, const char* toName,
                       const ByteCounter& onPiece, FlushPlan* plan, std::optional<FlushKind> kind,
                       const NewEntryOwner& owner, const PackageAccess* package)
{
    // O_NONBLOCK: a pipe put in the place of a package file would hold
    // the open until a writer came; it opens at once and fails as not regular.
    std::error_code notOpened;
    FileDescriptor in(package
                          ? static_cast<int>(package->Open(fromFolder, fromName,
                                                           PackageEntry::File, notOpened))
                          : ::openat(fromFolder, fromName,
                                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return package ? notOpened : LastError();
    struct stat status;
    if (::fstat(in.get(), &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    // The size the room check counted is what may be copied: a file swapped
    // in since, or grown past it, fails before a byte is written.
    if (package
        && !package->AsMeasured(static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino),
                                static_cast<std::uint64_t>(status.st_size)))
        return FileIoError::SourceChanged;

    FileDescriptor out(::openat(toFolder, toName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                status.st_mode & 0777));
    if (!out.valid())
        return LastError();

    // Given away before its first byte: a kill leaves no file of root's in
    // the user's folder.
    std::error_code error = GiveAway(out.get(), owner);
    if (!error && !kind)
        kind = plan ? plan->KindForNewFiles(out.get(), error) : FlushKind::None;
    EarlyWriteback writeback(out.get());
    std::uint64_t written = 0;
    std::error_code refused; // the change observer's answer to a piece
    const ByteCounter counted = [&](std::uint64_t piece) {
        writeback.Written(written += piece);
        if ((refused = NoteChange("copy piece")))
            return false;
        return !onPiece || onPiece(piece);
    };
    if (!error)
        error = CopyContents(in.get(), out.get(), static_cast<std::uint64_t>(status.st_size),
                             counted);
    if (refused)
        error = refused;
    if (!error)
        error = SourceHeldStill(in.get(), written, status);
    if (!error && !writeback.Ended(written) && plan)
        plan->SmallFileWritten();
    // Where the file system's own flush cannot be trusted, the copy is
    // flushed here, on the thread that wrote it, as soon as it is whole.
    if (!error && kind == FlushKind::EachFileAndFolder)
        error = posix_file::Flush(out.get(), "flush file");
    return FinishNewFile(out, toFolder, toName, error);
}

std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece, FlushPlan* plan)
{
    return posix_file::CopyAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), onPiece, plan, std::nullopt);
}

std::error_code posix_file::WriteNewFileAt(int folder, const char* name, std::string_view bytes,
                                           mode_t mode, const NewEntryOwner& owner)
{
    FileDescriptor out(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid())
        return LastError();
    // Before the mode, which a change of owner could clear bits of.
    std::error_code error = GiveAway(out.get(), owner);
    if (!error)
        error = WriteAll(out.get(), bytes.data(), bytes.size());
    if (!error && ::fchmod(out.get(), mode) != 0) // exact, whatever the umask
        error = LastError();
    if (!error)
        error = posix_file::Flush(out.get(), "flush file");
    return FinishNewFile(out, folder, name, error);
}

std::error_code IdentityAt(const HeldFolder& folder, const std::filesystem::path& name,
                           FileIdentity& identity)
{
    return IdentityAt(folder.Handle(), name, identity);
}

std::error_code FlushFolder(const std::filesystem::path& folder)
{
    // Through its folder held (Humwell's top folders as the install holds
    // them), never through a link; a folder only, so a FIFO put at its name
    // is never waited on.
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    if (!held)
        return error;
    return posix_file::Flush(static_cast<int>(held->Handle()), "flush folder");
}

AppendOnlyFile::~AppendOnlyFile()
{
    Close();
}

namespace {

// Whether the open `fd` is a file the installer may have made for itself: a
// plain file with no name but its own.
std::error_code CheckOwnFile(int fd, struct stat& status)
{
    if (::fstat(fd, &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return make_error_code(FileIoError::NotAPlainFile);
    if (status.st_nlink != 1)
        return make_error_code(FileIoError::OtherNames);
    return {};
}

} // namespace

std::error_code AppendOnlyFile::Create(const std::filesystem::path& file)
{
    Close();
    // In its folder held (Humwell's data folder, as the install holds it):
    // O_EXCL makes nothing through a link either, not even a dangling one.
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    if (!folder)
        return error;
    const int fd = ::openat(static_cast<int>(folder->Handle()), file.filename().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return LastError();
    m_handle = fd;
    // A default ACL of the folder can give the group write: the next
    // install trusts only a journal no one else may change.
    if (std::error_code error = KeepToItsAuthor(m_handle))
        return error;
    return IdentityOfOpen(m_handle, m_identity);
}

std::error_code AppendOnlyFile::OpenAfter(const std::filesystem::path& file, std::uint64_t size,
                                          const FileIdentity& expected)
{
    Close();
    // Nothing is cut off before the open file is known to be the one read.
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    if (!folder)
        return error;
    FileDescriptor opened(::openat(static_cast<int>(folder->Handle()), file.filename().c_str(),
                                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                                       | O_CLOEXEC));
    if (!opened.valid())
        return LastError();
    struct stat status;
    if (std::error_code error = CheckOwnFile(opened.get(), status))
        return error;
    if (std::error_code error = IdentityOfOpen(opened.get(), m_identity))
        return error;
    if (m_identity != expected)
        return make_error_code(FileIoError::NotTheFileRead);
    if (::ftruncate(opened.get(), static_cast<off_t>(size)) != 0)
        return LastError();
    m_handle = opened.release();
    return {};
}

std::error_code AppendOnlyFile::Append(std::string_view bytes)
{
    return WriteAll(static_cast<int>(m_handle), bytes.data(), bytes.size());
}

std::error_code AppendOnlyFile::Flush()
{
    return posix_file::FlushData(static_cast<int>(m_handle), "flush journal");
}

void AppendOnlyFile::Close()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool IsLink(const std::filesystem::path& path, std::error_code& error)
{
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

namespace {

// The open `fd`, a plain file of `size` bytes, read whole, never more than
// `largest` bytes even where it grows while it is read.
std::error_code ReadWholeOpenFile(int fd, std::uint64_t size, std::uint64_t largest,
                                  std::string& bytes)
{
    bytes.clear();
    if (size > largest)
        return make_error_code(FileIoError::TooLarge);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (got == 0)
            return {};
        // It may be growing meanwhile: no more than `largest` is read.
        if (bytes.size() + static_cast<std::size_t>(got) > largest)
            return make_error_code(FileIoError::TooLarge);
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// What a failed open of a file that must be no link says: ELOOP is the
// link itself (O_NOFOLLOW).
std::error_code OpenError()
{
    return errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                          : LastError();
}

// Read-only, without following a link, waiting for a FIFO's writer or
// taking a terminal as the process's own.
constexpr int kReadWholeFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

std::error_code ReadOwnFile(const std::filesystem::path& file, std::uint64_t largest,
                            std::string& bytes, FileIdentity& identity, EntryAuthor* author)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    if (!folder)
        return error;
    FileDescriptor in(
        ::openat(static_cast<int>(folder->Handle()), file.filename().c_str(), kReadWholeFlags));
    if (!in.valid())
        return OpenError();
    struct stat status;
    if (std::error_code error = CheckOwnFile(in.get(), status))
        return error;
    if (static_cast<std::uint64_t>(status.st_size) > largest)
        return make_error_code(FileIoError::TooLarge);
    if (std::error_code error = IdentityOfOpen(in.get(), identity))
        return error;
    if (author) {
        if (std::error_code error = AuthorOfOpen(in.get(), *author))
            return error;
    }
    return ReadWholeOpenFile(in.get(), static_cast<std::uint64_t>(status.st_size), largest, bytes);
}

std::error_code ReadPlainFileAt(const HeldFolder& folder, const std::filesystem::path& name,
                                std::uint64_t largest, std::string& bytes,
                                FileIdentity& identity, FileOwnership* ownership,
                                FileStamp* stamp)
{
    // A package's file is opened through the package (held_package.h).
    std::error_code notOpened;
    FileDescriptor in(folder.Package()
                          ? static_cast<int>(folder.Package()->Open(folder.Handle(), name,
                                                                    PackageEntry::File, notOpened))
                          : ::openat(static_cast<int>(folder.Handle()), name.c_str(),
                                     kReadWholeFlags));
    if (!in.valid())
        return folder.Package() ? notOpened : OpenError();
    struct stat status;
    if (::fstat(in.get(), &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return make_error_code(FileIoError::NotAPlainFile);
    if (static_cast<std::uint64_t>(status.st_size) > largest)
        return make_error_code(FileIoError::TooLarge);
    if (std::error_code error = IdentityOfOpen(in.get(), identity))
        return error;
    if (ownership)
        *ownership = {true, static_cast<std::uint32_t>(status.st_mode & 07777),
                      static_cast<std::uint32_t>(status.st_uid),
                      static_cast<std::uint32_t>(status.st_gid)};
    if (stamp)
        *stamp = {static_cast<std::uint64_t>(status.st_size),
                  static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000
                      + status.st_mtim.tv_nsec};
    return ReadWholeOpenFile(in.get(), static_cast<std::uint64_t>(status.st_size), largest, bytes);
}
