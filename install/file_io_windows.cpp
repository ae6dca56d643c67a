// The toolkit's Windows port: the same operations through the Win32 calls.
#include "install/file_io.h"

#include <windows.h>

namespace {

std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

DWORD CALLBACK ReportPiece(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                           DWORD, DWORD, HANDLE, HANDLE, LPVOID data)
{
    auto* state = static_cast<std::pair<const ByteCounter*, std::uint64_t>*>(data);
    const auto done = static_cast<std::uint64_t>(transferred.QuadPart);
    const std::uint64_t piece = done > state->second ? done - state->second : 0;
    state->second = done;
    if (piece > 0 && *state->first && !(*state->first)(piece))
        return PROGRESS_CANCEL; // the system then removes the new file itself
    return PROGRESS_CONTINUE;
}

} // namespace

std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece)
{
    // Claim the name first: only a file this call made may be removed on
    // failure, never one that was there already.
    HANDLE claimed = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claimed == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return {static_cast<int>(code), std::system_category()};
    }
    ::CloseHandle(claimed);

    std::pair<const ByteCounter*, std::uint64_t> state(&onPiece, 0);
    if (!::CopyFileExW(from.c_str(), to.c_str(), ReportPiece, &state, nullptr, 0)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(to.c_str());
        if (code == ERROR_REQUEST_ABORTED)
            return std::make_error_code(std::errc::operation_canceled);
        return {static_cast<int>(code), std::system_category()};
    }
    // Not every CopyFileExW calls back (wine's does not): the rest of the
    // file is counted at its end.
    WIN32_FILE_ATTRIBUTE_DATA copied;
    if (onPiece && ::GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &copied)) {
        const std::uint64_t size =
            (static_cast<std::uint64_t>(copied.nFileSizeHigh) << 32) | copied.nFileSizeLow;
        if (size > state.second && !onPiece(size - state.second)) {
            ::DeleteFileW(to.c_str());
            return std::make_error_code(std::errc::operation_canceled);
        }
    }
    return {};
}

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
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}
