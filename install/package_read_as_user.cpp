/*
 * Tells whether a path leads to the package's root folder, looking at both with the token taken
 * from another process. Take gives an object only once its PackageReader exists, and IsTheRoot
 * relies on the root stored there.
 */
#include "install/package_read_as_user.h"

#include <windows.h>

#include "install/fs/windows/package_reader_windows.h"

namespace fs = std::filesystem;

namespace {

// The identity of the folder `path`, or false where it cannot be opened.
bool FolderIdentity(const fs::path& path, BY_HANDLE_FILE_INFORMATION& info)
{
    // CreateFileW opens a folder only with backup semantics. Links are followed, so the identity
    // is that of the folder a link leads to.
    const HANDLE folder = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    const bool read = ::GetFileInformationByHandle(folder, &info);
    ::CloseHandle(folder);
    return read && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::unique_ptr<PackageReadAsUser> PackageReadAsUser::Take(void* process, const fs::path& root,
                                                           std::error_code& error)
{
    std::unique_ptr<PackageReader> reader =
        PackageReader::Take(static_cast<HANDLE>(process), root, error);
    if (!reader)
        return nullptr;
    std::unique_ptr<PackageReadAsUser> taken(new PackageReadAsUser);
    taken->m_reader = std::move(reader);
    taken->m_root = root;
    return taken;
}

// Defined here, where PackageReader is a complete type, which unique_ptr needs to delete it.
PackageReadAsUser::~PackageReadAsUser() = default;

bool PackageReadAsUser::IsTheRoot(const fs::path& named) const
{
    const PackageReader::AsUser asUser(true, m_root);
    BY_HANDLE_FILE_INFORMATION root{}, other{};
    // The token's error is checked first, so no folder is opened without it. A folder that cannot
    // be opened also gives false.
    return !asUser.Error() && FolderIdentity(m_root, root) && FolderIdentity(named, other)
        && root.dwVolumeSerialNumber == other.dwVolumeSerialNumber
        && root.nFileIndexHigh == other.nFileIndexHigh
        && root.nFileIndexLow == other.nFileIndexLow;
}
