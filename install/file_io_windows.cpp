// The toolkit's Windows port: the same operations through the Win32 calls.
#include "install/file_io.h"

#include "install/change_observer.h"

#include <windows.h>

#include <cwchar>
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
                      COPY_FILE_FAIL_IF_EXISTS)) {
        // Without a flush of the whole file system for an ordinary user,
        // each file is flushed as it is finished (see FlushFileSystems).
        std::error_code error = FlushFile(to);
        if (error)
            ::DeleteFileW(to.c_str());
        return error;
    }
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

namespace {

std::error_code FlushHandleOf(const std::filesystem::path& path, DWORD flags)
{
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    std::error_code error;
    if (!::FlushFileBuffers(handle))
        error = LastError();
    ::CloseHandle(handle);
    return error;
}

bool CannotLink(DWORD code)
{
    // FAT and some network shares have no hard links; NTFS allows 1023.
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED
        || code == ERROR_TOO_MANY_LINKS || code == ERROR_ACCESS_DENIED;
}

} // namespace

std::error_code ReplaceKeepingOld(const std::filesystem::path& staged,
                                  const std::filesystem::path& target,
                                  const std::filesystem::path& kept, bool& keptOld)
{
    keptOld = false;
    if (::CreateHardLinkW(kept.c_str(), target.c_str(), nullptr)) {
        keptOld = true;
    } else {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            // Nothing to keep: the target is gone, the new file simply arrives.
        } else if (CannotLink(code)) {
            if (std::error_code error = CopyFileContents(target, kept, {}))
                return error;
            keptOld = true;
        } else {
            return {static_cast<int>(code), std::system_category()};
        }
    }
    NoteChange("replace, the old kept");
    const std::error_code error = RenameOver(staged, target);
    if (error && keptOld) {
        ::DeleteFileW(kept.c_str());
        keptOld = false;
    }
    return error;
}

std::error_code RenameOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return LastError();
}

std::error_code FlushFile(const std::filesystem::path& file)
{
    std::error_code error = FlushHandleOf(file, FILE_ATTRIBUTE_NORMAL);
    // A read-only file (CopyFileExW keeps the attribute) cannot be opened
    // for writing, which a flush needs: lift the attribute meanwhile.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (error.value() == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_READONLY)
        && ::SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        error = FlushHandleOf(file, FILE_ATTRIBUTE_NORMAL);
        ::SetFileAttributesW(file.c_str(), attributes);
    }
    return error;
}

std::error_code FlushFolder(const std::filesystem::path& folder)
{
    // NTFS writes a folder's entries through its own log; a folder handle
    // (backup semantics) can still be flushed where the system allows it.
    const std::error_code error = FlushHandleOf(folder, FILE_FLAG_BACKUP_SEMANTICS);
    if (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_INVALID_FUNCTION)
        return {};
    return error;
}

std::error_code FlushFileSystems(const std::vector<std::filesystem::path>&)
{
    // Flushing a volume needs an administrator; every file was flushed as
    // it was written instead (CopyFileContents, WriteNewFile).
    return {};
}

AppendOnlyFile::~AppendOnlyFile()
{
    Close();
}

namespace {

// Opens a file for writing, shared with readers only, after closing `handle`.
std::error_code OpenForWriting(const std::filesystem::path& file, DWORD access, DWORD disposition,
                               std::intptr_t& handle)
{
    if (handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    HANDLE opened = ::CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    handle = opened == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(opened);
    return handle == -1 ? LastError() : std::error_code();
}

} // namespace

std::error_code AppendOnlyFile::Create(const std::filesystem::path& file)
{
    return OpenForWriting(file, FILE_APPEND_DATA, CREATE_NEW, m_handle);
}

std::error_code AppendOnlyFile::OpenAfter(const std::filesystem::path& file, std::uint64_t size)
{
    if (std::error_code error = OpenForWriting(file, GENERIC_WRITE, OPEN_EXISTING, m_handle))
        return error;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
        return LastError();
    return {};
}

std::error_code AppendOnlyFile::Append(std::string_view bytes)
{
    HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return LastError();
        bytes.remove_prefix(written);
    }
    return {};
}

std::error_code AppendOnlyFile::Flush()
{
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle)))
        return LastError();
    return {};
}

void AppendOnlyFile::Close()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

// A named kernel mutex stands for the lock: a folder cannot be locked with
// LockFileEx (only a regular file can, and a lock file would be a new file
// in Humwell's folder, left behind by a killed installer). The mutex is
// named after the folder's identity (volume serial number and file index),
// so that every name of the folder (letter case, short names, links) meets
// the same mutex, and "Global\" makes it one for every session. When its
// holder is killed the system marks it abandoned and hands it on, which
// counts as acquired: the next install then mends what the killed one
// left. A mutex is owned by a thread; it is acquired and released by the
// one that runs the install.
FolderLock::~FolderLock()
{
    if (m_handle != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
        if (m_held)
            ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
}

std::error_code FolderLock::TryAcquire(const std::filesystem::path& folder, bool& acquired)
{
    acquired = m_held;
    if (m_held)
        return {};
    if (m_handle == -1) {
        HANDLE handle = ::CreateFileW(folder.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL known = ::GetFileInformationByHandle(handle, &info);
        const std::error_code infoError = known ? std::error_code() : LastError();
        ::CloseHandle(handle);
        if (!known)
            return infoError;
        wchar_t name[96];
        std::swprintf(name, sizeof name / sizeof name[0], L"Global\\HumwellInstall-%08lx-%08lx%08lx",
                      static_cast<unsigned long>(info.dwVolumeSerialNumber),
                      static_cast<unsigned long>(info.nFileIndexHigh),
                      static_cast<unsigned long>(info.nFileIndexLow));
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
        if (!mutex)
            return LastError();
        m_handle = reinterpret_cast<std::intptr_t>(mutex);
    }
    switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        m_held = acquired = true;
        return {};
    case WAIT_TIMEOUT:
        return {};
    default:
        return LastError();
    }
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
