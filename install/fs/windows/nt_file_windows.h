#pragma once

// The native calls (ntdll) that reach an entry relative to a folder held
// open: Win32 opens nothing relative to a handle, NtCreateFile does
// (OBJECT_ATTRIBUTES.RootDirectory). Windows only; shared by
// held_folder_windows.cpp, file_io_windows.cpp and file_identity_windows.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include <windows.h>

namespace nt_file {

// Closes a handle when it goes.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = other.Release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset()
    {
        if (IsOpen())
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// An NTSTATUS as the Win32 error RtlNtStatusToDosError makes of it
// (system_category), except the few the install library asks for by their
// std::errc: a name that is there already (file_exists), a missing one
// (no_such_file_or_directory) and a file where a folder was asked for
// (not_a_directory).
std::error_code ErrorOf(long status);

// What an entry opened without following it is.
enum class Opened {
    Folder,
    File,
    // A reparse point (a symbolic link, a junction, anything else), opened
    // itself: the handle is the link's, never what it leads to.
    Link,
    // A name that the folder's listing shows as a reparse point while the
    // handle is not one: the system followed the link although
    // FILE_OPEN_REPARSE_POINT was asked for (wine does, for the POSIX
    // links it shows). The handle is what the link leads to and is closed:
    // nothing may be done through it.
    FollowedLink,
};

// NtCreateFile of `name` (one name, neither "." nor "..", no separator;
// empty: `folder` itself again) relative to the open folder `folder`,
// shared for reading, writing and deleting unless `share` says otherwise.
// FILE_SYNCHRONOUS_IO_NONALERT is added to `options` and SYNCHRONIZE to
// `access`.
std::error_code OpenRelative(HANDLE folder, const std::filesystem::path& name,
                             ACCESS_MASK access, ULONG disposition, ULONG options,
                             UniqueHandle& opened,
                             ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Opens the existing entry `name` in `folder` itself (FILE_OPEN_REPARSE_POINT)
// and says what it is; FILE_READ_ATTRIBUTES is added to `access`. A folder
// is also looked up in `folder`'s listing, which must show it under that
// name with the same file id and no reparse point: see FollowedLink.
std::error_code OpenItself(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access,
                           ULONG options, UniqueHandle& opened, Opened& kind);

// The 64-bit file id (FileInternalInformation) of an open entry.
std::error_code FileIdOf(HANDLE entry, std::int64_t& id);

// One entry of a folder's listing (NtQueryDirectoryFile,
// FileIdBothDirectoryInformation).
struct ListedEntry {
    std::wstring_view name;
    ULONG attributes = 0;
    std::int64_t id = 0;
    std::uint64_t size = 0;
};
// Calls `each` with every entry of `folder` (not "." and ".."), read
// through a handle of its own, until it returns false. With a `name`, only
// the entry of that name: `found` then says whether there is one.
std::error_code ForEachEntry(HANDLE folder, const std::function<bool(const ListedEntry&)>& each);
std::error_code LookUp(HANDLE folder, const std::filesystem::path& name, ListedEntry& entry,
                       bool& found);

// Renames the open entry to `name` in the open folder `into`
// (FileRenameInformationEx with FILE_RENAME_POSIX_SEMANTICS where the
// system has it, FileRenameInformation elsewhere). Without `replace`, an
// entry at the name gives std::errc::file_exists and stays.
std::error_code RenameTo(HANDLE entry, HANDLE into, const std::filesystem::path& name,
                         bool replace);
// Gives the open file a second name, `name` in the open folder `into`
// (FileLinkInformation); an entry there gives std::errc::file_exists.
std::error_code LinkTo(HANDLE file, HANDLE into, const std::filesystem::path& name);
// Removes the open entry's name (FileDispositionInformationEx with POSIX
// semantics where the system has it, so that the name goes at once;
// FileDispositionInformation, at the last close, elsewhere). A read-only
// file's attribute is lifted first: Windows removes no read-only file. The
// handle needs DELETE, and FILE_WRITE_ATTRIBUTES for a read-only file.
std::error_code Remove(HANDLE entry);

// Under wine, which renames and removes an entry by the path it kept for
// the handle rather than by the file the handle holds, RenameTo, LinkTo
// and Remove first make sure that path still leads to the handle's file
// (and the target folder's to its folder): else ERROR_FILE_INVALID, and
// nothing is changed.

} // namespace nt_file
