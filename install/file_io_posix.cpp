#include "install/file_io.h"

#include "install/display_name.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::error_code LastError()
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
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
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

std::error_code WriteAll(int fd, const char* data, std::size_t size)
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

// The read/write loop for where the kernel will not copy by itself. One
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
    // Whatever the kernel did not copy (all of it elsewhere) goes by buffer;
    // the file offsets of both descriptors already stand where it stopped.
    return CopyByBuffer(in, out, copied, size, onPiece);
}

// Closes a file this module made and removes it again if anything failed,
// the close included: no partial file is left behind.
std::error_code FinishNewFile(FileDescriptor& file, const std::filesystem::path& path,
                              std::error_code error)
{
    const std::error_code closeError = file.Close();
    if (!error)
        error = closeError;
    if (error)
        ::unlink(path.c_str());
    return error;
}

} // namespace

std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return LastError();
    struct stat status;
    if (::fstat(in.get(), &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return std::make_error_code(std::errc::invalid_argument);

    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              status.st_mode & 0777));
    if (!out.valid())
        return LastError();

    std::error_code error = CopyContents(in.get(), out.get(),
                                         static_cast<std::uint64_t>(status.st_size), onPiece);
    return FinishNewFile(out, to, error);
}

std::error_code WriteNewFile(const std::filesystem::path& to, std::string_view bytes,
                             const std::filesystem::path& permissionsOf)
{
    struct stat status;
    const mode_t mode = ::stat(permissionsOf.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0666;
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out.valid())
        return LastError();
    std::error_code error = WriteAll(out.get(), bytes.data(), bytes.size());
    if (!error && ::fchmod(out.get(), mode) != 0) // exact, whatever the umask
        error = LastError();
    if (!error && ::fsync(out.get()) != 0)
        error = LastError();
    return FinishNewFile(out, to, error);
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& file)
{
    FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::filesystem::path ExecutableDirectory()
{
#ifdef __linux__
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return executable.parent_path();
#endif
    const wxFileName fromToolkit(wxStandardPaths::Get().GetExecutablePath());
    return PathFromWxString(fromToolkit.GetPath());
}
