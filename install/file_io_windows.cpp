// The toolkit's Windows port: the same operations through the Win32 calls.
#include "install/file_io.h"

#include <windows.h>

#include <memory>

namespace {

// Windows keeps one last-error value per thread and a later call may overwrite it, so this has to
// run straight after the call that failed. In `return LastError();` the value is taken before the
// local handles are closed.
std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Closes a handle when it goes.
struct Handle {
    HANDLE value;
    explicit Handle(HANDLE handle) : value(handle) {}
    ~Handle()
    {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null, so that is the
        // value that stands for nothing to close.
        if (value != INVALID_HANDLE_VALUE)
            ::CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool IsOpen() const { return value != INVALID_HANDLE_VALUE; }
};

// Copies the contents piece by piece, so that each piece is counted and a
// cancel is heard between two pieces, the same way on Windows and under
// wine (whose CopyFileExW never reports progress).
std::error_code CopyContents(HANDLE from, HANDLE to, const ByteCounter& onPiece)
{
    constexpr DWORD kPieceSize = 1 << 20;
    // Allocated at a thread's first copy and reused by its later ones, so memory grows with the
    // number of copying threads, not of files.
    static thread_local std::unique_ptr<char[]> buffer(new char[kPieceSize]);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.get(), kPieceSize, &read, nullptr))
            return LastError();
        // A successful read of 0 bytes is the end of the file. A 2.5 MiB file gives pieces of 1, 1
        // and 0.5 MiB, three calls of `onPiece`, then this return; an empty file comes here at
        // once without any call.
        if (read == 0)
            return {};
        for (DWORD written = 0; written < read;) {
            DWORD now = 0;
            if (!::WriteFile(to, buffer.get() + written, read - written, &now, nullptr))
                return LastError();
            written += now;
        }
        // The piece is already written when it is counted, so a stop at the very last piece still
        // gives operation_canceled, and the caller deletes a complete copy.
        if (onPiece && !onPiece(read))
            return std::make_error_code(std::errc::operation_canceled);
    }
}

} // namespace

std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece)
{
    // Sharing for reading only keeps others from opening the source to write or delete it during
    // the copy; if a writer has it open already, this open fails.
    const Handle source(::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.IsOpen())
        return LastError();
    std::error_code error;
    {
        // Made exclusively: an existing file is never opened, so only a file
        // this call made is ever removed on failure.
        const Handle target(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                          nullptr));
        if (!target.IsOpen()) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                return std::make_error_code(std::errc::file_exists);
            return {static_cast<int>(code), std::system_category()};
        }
        error = CopyContents(source.value, target.value, onPiece);
    }
    // The block above has closed the target by now. It was opened without any sharing, so deleting
    // it while open would fail.
    if (error)
        ::DeleteFileW(to.c_str());
    return error;
}

// The permissions file goes unused here: the new file gets the default security of its folder.
std::error_code WriteNewFile(const std::filesystem::path& to, std::string_view bytes,
                             const std::filesystem::path&)
{
    HANDLE file = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return {static_cast<int>(code), std::system_category()};
    }
    std::error_code error;
    DWORD written = 0;
    // The flush needs the open handle and covers only what was written before it, hence write,
    // flush, close.
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        || written != bytes.size() || !::FlushFileBuffers(file))
        error = LastError();
    ::CloseHandle(file);
    if (error)
        ::DeleteFileW(to.c_str());
    return error;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& file)
{
    // The compiler's file streams take narrow names only; the file is opened
    // by its UTF-16 name.
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    // Set only once the end is reached, so a read that fails midway gives nothing instead of a
    // truncated content, while an empty file gives an empty string.
    std::optional<std::string> result;
    for (char piece[64 * 1024];;) {
        DWORD read = 0;
        if (!::ReadFile(handle, piece, sizeof piece, &read, nullptr))
            break;
        if (read == 0) {
            result = std::move(bytes);
            break;
        }
        bytes.append(piece, read);
    }
    ::CloseHandle(handle);
    return result;
}

std::filesystem::path ExecutableDirectory()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        // A name that fits returns its length without the terminating null, so less than the
        // buffer size; a truncated one returns the full size. With 260 characters of room, a
        // 300-character name returns 260, and the second try with 520 returns 300.
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}
