#include "install/fs/file_identity.h"

#include <windows.h>

#include "install/fs/windows/nt_file_windows.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Whether the file system holding `entry` numbers its entries so that a
// number is never that of another entry removed before.
bool IsProvingFileSystem(HANDLE entry)
{
    wchar_t type[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationByHandleW(entry, nullptr, 0, nullptr, nullptr, nullptr, type,
                                         MAX_PATH + 1))
        return false;
    return std::wcscmp(type, L"NTFS") == 0 || std::wcscmp(type, L"ReFS") == 0;
}

} // namespace

std::error_code IdentityOfOpen(std::intptr_t handle, FileIdentity& identity)
{
    HANDLE entry = reinterpret_cast<HANDLE>(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(entry, &info))
        return LastError();
    identity = {};
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // ReFS numbers its files with 128 bits, of which the 64-bit index is
    // only a part; the 64-bit volume serial comes with it.
    FILE_ID_INFO id;
    if (::GetFileInformationByHandleEx(entry, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof id.FileId.Identifier == 16, "a 128-bit file id");
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(&identity.file, id.FileId.Identifier, 8);
        std::memcpy(&identity.fileHigh, id.FileId.Identifier + 8, 8);
    }
    // NTFS hands a freed file index out again with another sequence number
    // in its high bits, and ReFS's 128-bit ids are not reused. FAT and
    // exFAT number an entry by its place in its folder: nothing there
    // proves an entry.
    if (IsProvingFileSystem(entry))
        identity.Add(IdentityProof::UnreusedFileId);
    return {};
}

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity)
{
    // The entry itself: a symbolic link or junction is not followed.
    HANDLE entry = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::make_error_code(std::errc::no_such_file_or_directory);
        return {static_cast<int>(code), std::system_category()};
    }
    const std::error_code error = IdentityOfOpen(reinterpret_cast<std::intptr_t>(entry), identity);
    ::CloseHandle(entry);
    return error;
}

std::error_code IdentityAt(std::intptr_t folder, const std::filesystem::path& name,
                           FileIdentity& identity)
{
    // The entry itself, opened relative to the open folder: a rename of
    // the folder since it was opened changes nothing, and a link is not
    // followed.
    nt_file::UniqueHandle entry;
    if (std::error_code error = nt_file::OpenRelative(reinterpret_cast<HANDLE>(folder), name,
                                                      FILE_READ_ATTRIBUTES, FILE_OPEN,
                                                      FILE_OPEN_REPARSE_POINT, entry))
        return error;
    return IdentityOfOpen(reinterpret_cast<std::intptr_t>(entry.Get()), identity);
}
