// The toolkit's Windows port: the same operations through the Win32 calls.
#include "install/file_io.h"

#include <windows.h>

#include <fstream>
#include <iterator>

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
    std::pair<const ByteCounter*, std::uint64_t> state(&onPiece, 0);
    if (::CopyFileExW(from.c_str(), to.c_str(), ReportPiece, &state, nullptr,
                      COPY_FILE_FAIL_IF_EXISTS))
        return {};
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    if (code == ERROR_REQUEST_ABORTED)
        return std::make_error_code(std::errc::operation_canceled);
    ::DeleteFileW(to.c_str());
    return {static_cast<int>(code), std::system_category()};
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
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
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
