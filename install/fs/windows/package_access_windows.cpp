#include "install/fs/held_package.h"

#include <windows.h>

#include "install/fs/windows/nt_file_windows.h"
#include "install/fs/windows/package_reader_windows.h"

using nt_file::Opened;
using nt_file::UniqueHandle;

namespace {

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

std::error_code LastError()
{
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return {static_cast<int>(code), std::system_category()};
}

// The package's folder as the user has it: a link there is followed (no
// FILE_FLAG_OPEN_REPARSE_POINT); backup semantics open a folder.
std::error_code OpenRoot(const std::filesystem::path& root, UniqueHandle& opened)
{
    const HANDLE handle = ::CreateFileW(root.c_str(), kFolderAccess | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    opened = UniqueHandle(handle);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return LastError();
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

} // namespace

std::intptr_t PackageAccess::Open(std::intptr_t folder, const std::filesystem::path& name,
                                  PackageEntry what, std::error_code& error) const
{
    const HANDLE held = reinterpret_cast<HANDLE>(folder);
    UniqueHandle opened;
    // With the user's rights where an instance with an administrator's reads
    // the package for the user (package_reader_windows.h); nothing otherwise.
    const PackageReader::AsUser asUser(true, name);
    if ((error = asUser.Error()))
        return -1;
    switch (what) {
    case PackageEntry::Root:
        error = OpenRoot(name, opened);
        break;
    case PackageEntry::Folder: {
        // The entry itself (FILE_OPEN_REPARSE_POINT): a symbolic link or a
        // junction there is no folder of the package's.
        Opened kind;
        error = nt_file::OpenItself(held, name, kFolderAccess, FILE_DIRECTORY_FILE, opened, kind);
        if (!error && kind != Opened::Folder)
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        break;
    }
    case PackageEntry::File:
        // Shared for reading only: other programs cannot change its bytes
        // while it is read. The caller checks on the handle that it is a
        // file and no reparse point (a folder opens too, to be told as such).
        error = nt_file::OpenRelative(held, name, GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY, opened,
                                      FILE_SHARE_READ);
        break;
    }
    if (error)
        return -1;
    return reinterpret_cast<std::intptr_t>(opened.Release());
}
