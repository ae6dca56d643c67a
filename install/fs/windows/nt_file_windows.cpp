/*
 * Opens, lists, renames, links and removes entries through native NT calls, with names taken
 * relative to an open folder handle instead of by full path. OpenRelative does the opening;
 * OpenItself adds the rule that a link is not followed and reports what was opened, and Query
 * opens a second handle to the folder for each listing. RenameTo, LinkTo and Remove act on a
 * handle the caller already holds, after StillAtItsPath has agreed to it. NT statuses leave as
 * error codes through ErrorOf. Two process-wide flags remember whether the newer rename and
 * removal classes are worth trying.
 */
#include "install/fs/windows/nt_file_windows.h"

#include <winternl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Not declared by mingw's winternl.h.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                               PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                               BOOLEAN);

namespace fs = std::filesystem;

namespace nt_file {

namespace {

// From ntstatus.h, which cannot be included beside windows.h as it is.
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// The classes of NtSetInformationFile that mingw's FILE_INFORMATION_CLASS
// may lack.
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr int kFileDispositionInformation = 13;
constexpr int kFileDispositionInformationEx = 64;
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1, kRenamePosixSemantics = 0x2;
constexpr ULONG kDispositionDelete = 0x1, kDispositionPosixSemantics = 0x2,
                kDispositionIgnoreReadOnly = 0x10;

// Whether a class or its flags are unknown to the system or the file
// system (older Windows, FAT, wine): the older class does the same then.
bool NotKnown(NTSTATUS status)
{
    // An invalid parameter counts as unknown too, since a system may know the class but refuse one
    // of its flags. Other failures, such as a name collision, are real answers and must not lead
    // to a second try.
    return status == kNotImplemented || status == kInvalidInfoClass
        || status == kInvalidParameter || status == kNotSupported;
}

// Both start true and change only to false, at the first answer that NotKnown accepts. They are
// atomic because threads may share them; two threads that both try the newer class first each fall
// back on their own.
std::atomic<bool> g_renameEx{true}, g_dispositionEx{true};

// Borrows the characters of `name`, so the string must outlive the result. Length counts bytes
// without the terminator: "abc" gives 6. The cast to USHORT holds because callers pass names that
// IsOneName has limited to 32767 characters, 65534 bytes.
UNICODE_STRING CountedName(const std::wstring& name)
{
    UNICODE_STRING counted;
    counted.Buffer = const_cast<PWSTR>(name.c_str());
    counted.Length = counted.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    return counted;
}

// One name in a folder: no separator, no "." or ".." (NtCreateFile would
// walk a separator, and wine takes ".." for the folder above).
bool IsOneName(const std::wstring& name)
{
    // An empty name passes here, so callers that need a real name test for it themselves;
    // OpenRelative gives the empty name a meaning of its own.
    return name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos
        && name.size() < 32768;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION, with the flags of
// the Ex class in place of ReplaceIfExists (its first byte).
std::vector<char> NameInformation(ULONG flags, HANDLE into, const std::wstring& name)
{
    struct Header {
        ULONG flags;
        HANDLE root;
        ULONG length;
    };
    // The name begins right after `length`, not at sizeof(Header), which includes padding. In a
    // 64-bit build the fields lie at 0, 8 and 16, so the name starts at 20 while sizeof(Header) is
    // 24. For "ab" the buffer is 20 + 6 = 26 bytes and the length field says 4; the zero fill
    // leaves the terminator.
    const std::size_t offset = offsetof(Header, length) + sizeof(ULONG);
    std::vector<char> info(offset + (name.size() + 1) * sizeof(wchar_t), 0);
    Header header{flags, into, static_cast<ULONG>(name.size() * sizeof(wchar_t))};
    std::memcpy(info.data(), &header, offset);
    std::memcpy(info.data() + offset, name.c_str(), name.size() * sizeof(wchar_t));
    return info;
}

// Gives back the raw status, not an error code, so that the caller can ask NotKnown before it
// settles on a failure.
NTSTATUS SetInformation(HANDLE entry, const void* info, std::size_t size, int infoClass)
{
    IO_STATUS_BLOCK io;
    return ::NtSetInformationFile(entry, &io, const_cast<void*>(info), static_cast<ULONG>(size),
                                  static_cast<FILE_INFORMATION_CLASS>(infoClass));
}

// Wine keeps a path for each handle, built when it was opened, and renames
// and removes an entry by that path, not by the file the handle holds: a
// folder on the way moved since, another put in its place, and the path
// leads elsewhere. Windows renames and removes the file the handle holds.
bool PathsForHandles()
{
    // Wine's ntdll exports this function and Windows's does not. The answer cannot change while
    // the process runs, so it is looked up once.
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
    return wine;
}

// Under wine, whether the path wine keeps for the open `entry` still leads
// to it.
std::error_code StillAtItsPath(HANDLE entry)
{
    if (!PathsForHandles())
        return {};
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the length without the terminator when the path fits, and the size needed
    // with it when it does not. A path of 300 characters first returns 301 against 260, the buffer
    // grows to 302, and the next call returns 300, to which the string is cut. It loops because
    // the path may have grown again between two calls.
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(entry, path.data(),
                                                         static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {static_cast<int>(::GetLastError()), std::system_category()};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    // Opens whatever the path leads to now, folders included thanks to backup semantics, to
    // compare its id with that of the held entry.
    UniqueHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::int64_t held = 0, now = 0;
    std::error_code idUntold;
    if (named.IsOpen() && !(idUntold = FileIdOf(entry, held)))
        idUntold = FileIdOf(named.Get(), now);
    // A path that no longer opens, an id that cannot be read and a different id all mean the same
    // to the caller: the path cannot be relied on, and the operation must not go ahead.
    if (!named.IsOpen() || idUntold || held != now)
        return {ERROR_FILE_INVALID, std::system_category()};
    return {};
}

} // namespace

// Expects a failed status. The cases that callers tell apart become generic errc values, so a
// comparison such as RemoveTreeAt's with no_such_file_or_directory does not depend on how the
// library maps system codes.
std::error_code ErrorOf(long status)
{
    switch (static_cast<NTSTATUS>(status)) {
    case kObjectNameCollision: return std::make_error_code(std::errc::file_exists);
    case kObjectNameNotFound:
    case kObjectPathNotFound:
    case kNoSuchFile: return std::make_error_code(std::errc::no_such_file_or_directory);
    case kNotADirectory: return std::make_error_code(std::errc::not_a_directory);
    // The rest keep their Win32 code in the system category, where HeldFolder::Flush looks for
    // ERROR_ACCESS_DENIED.
    default:
        return {static_cast<int>(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status))),
                std::system_category()};
    }
}

// `opened` is emptied first, so after any failure it holds nothing, not even the handle it came
// with.
std::error_code OpenRelative(HANDLE folder, const fs::path& name, ACCESS_MASK access,
                             ULONG disposition, ULONG options, UniqueHandle& opened, ULONG share,
                             ULONG attributes)
{
    opened.Reset();
    const std::wstring& native = name.native();
    // An empty name is allowed and opens `folder` itself again, as a separate handle with its own
    // access rights and its own place in a listing. Query and HeldFolder::Flush rely on this.
    if (!native.empty() && !IsOneName(native))
        return {ERROR_INVALID_NAME, std::system_category()};
    UNICODE_STRING counted = CountedName(native);
    OBJECT_ATTRIBUTES object;
    // `folder` becomes the root the name is resolved from. Without OBJ_INHERIT the handle is not
    // passed on to child processes.
    InitializeObjectAttributes(&object, &counted, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // FILE_SYNCHRONOUS_IO_NONALERT makes later calls on the handle wait for their result, and
    // NtCreateFile demands SYNCHRONIZE along with it; that is why the right is added to whatever
    // the caller asked for.
    const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr,
                                           attributes, share, disposition,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        return ErrorOf(status);
    opened = UniqueHandle(handle);
    return {};
}

// The id tells files apart within one volume only. `id` is written only on success.
std::error_code FileIdOf(HANDLE entry, std::int64_t& id)
{
    IO_STATUS_BLOCK io;
    FILE_INTERNAL_INFORMATION internal;
    const NTSTATUS status = ::NtQueryInformationFile(entry, &io, &internal, sizeof internal,
                                                     FileInternalInformation);
    if (!NT_SUCCESS(status))
        return ErrorOf(status);
    id = internal.IndexNumber.QuadPart;
    return {};
}

namespace {

// Reads the listing of `folder` (entries named like `mask`, all without)
// through a handle of its own: a handle keeps the mask of its first query.
std::error_code Query(HANDLE folder, const std::wstring* mask,
                      const std::function<bool(const ListedEntry&)>& each)
{
    UniqueHandle listing;
    if (std::error_code error = OpenRelative(folder, {}, FILE_LIST_DIRECTORY, FILE_OPEN,
                                             FILE_DIRECTORY_FILE, listing))
        return error;
    // A buffer of each listing's own: a caller may list again from `each`.
    // One entry needs no more than a name of 255 characters.
    const ULONG kSize = mask ? 4096 : 64 * 1024;
    // The entries are read in place through a struct pointer below; storage from new char[] is
    // aligned strictly enough for that.
    const std::unique_ptr<char[]> buffer(new char[kSize]);
    UNICODE_STRING counted;
    if (mask)
        counted = CountedName(*mask);
    // `first` restarts the scan on the first query; the later ones go on from where the last
    // buffer ended.
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io;
        const NTSTATUS status = ::NtQueryDirectoryFile(
            listing.Get(), nullptr, nullptr, nullptr, &io, buffer.get(), kSize,
            FileIdBothDirectoryInformation, FALSE, mask ? &counted : nullptr, first);
        // No such file on the first query means that nothing matched the mask. That is an empty
        // listing, not a failure, and `each` has then not been called.
        if (status == kNoMoreFiles || (status == kNoSuchFile && first))
            return {};
        if (!NT_SUCCESS(status))
            return ErrorOf(status);
        // One query may fill the buffer with several entries, chained by offsets counted from the
        // current entry; an offset of 0 marks the last.
        for (const char* at = buffer.get();;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(at);
            ListedEntry entry;
            // FileNameLength is in bytes and the name has no terminator: 10 bytes are five
            // characters. The view points into the buffer, so `each` must copy a name it wants to
            // keep, as NamesIn does.
            entry.name = std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t));
            entry.attributes = info->FileAttributes;
            entry.id = info->FileId.QuadPart;
            entry.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
            // When `each` returns false the listing ends early, and that counts as success.
            if (entry.name != L"." && entry.name != L".." && !each(entry))
                return {};
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

} // namespace

std::error_code ForEachEntry(HANDLE folder, const std::function<bool(const ListedEntry&)>& each)
{
    return Query(folder, nullptr, each);
}

// A name that is not in the folder is no error: the result is success with `found` false and
// `entry` untouched. The entry itself is not opened.
std::error_code LookUp(HANDLE folder, const fs::path& name, ListedEntry& entry, bool& found)
{
    found = false;
    const std::wstring& native = name.native();
    // A name that is no plain name would be a pattern to the listing.
    if (!IsOneName(native) || native.empty()
        || native.find_first_of(L"*?<>\"") != std::wstring::npos)
        return {ERROR_INVALID_NAME, std::system_category()};
    // The name serves as the mask of the listing, and returning false stops at the first match.
    return Query(folder, &native, [&](const ListedEntry& listed) {
        entry = listed;
        entry.name = {}; // the buffer is the next query's
        found = true;
        return false;
    });
}

// Success does not always mean an open handle: for FollowedLink `opened` is empty, so callers must
// look at `kind` before using it. On an error `opened` is empty and `kind` is not set.
// FILE_READ_ATTRIBUTES is added because the attributes are read below even when the caller asks
// for no access, as TopStillNamed does.
std::error_code OpenItself(HANDLE folder, const fs::path& name, ACCESS_MASK access,
                           ULONG options, UniqueHandle& opened, Opened& kind)
{
    if (std::error_code error = OpenRelative(folder, name, access | FILE_READ_ATTRIBUTES,
                                             FILE_OPEN, options | FILE_OPEN_REPARSE_POINT,
                                             opened))
        return error;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(opened.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
        opened.Reset();
        return error;
    }
    // Tested before the folder attribute, because a junction or a symbolic link to a folder
    // carries both and would otherwise pass for a real folder. Any reparse point counts as a link,
    // whatever its tag.
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        kind = Opened::Link;
        return {};
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        kind = Opened::File;
        return {};
    }
    // A folder: the name must stand for it in the listing, as no link.
    ListedEntry listed;
    bool found = false;
    std::int64_t id = 0;
    std::error_code error = LookUp(folder, name, listed, found);
    if (!error)
        error = FileIdOf(opened.Get(), id);
    if (error) {
        opened.Reset();
        return error;
    }
    // Comes before the comparison of ids: a followed link is to be told as FollowedLink, while its
    // target's id could differ from the listed one and end as an error below.
    if (found && (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        opened.Reset();
        kind = Opened::FollowedLink;
        return {};
    }
    // If the open reached the folder with id 41 and the listing now gives the name id 57, the
    // handle and the name no longer mean the same folder, and neither is handed out.
    if (!found || listed.id != id) {
        // Renamed or swapped between the open and the look.
        opened.Reset();
        return {ERROR_FILE_INVALID, std::system_category()};
    }
    kind = Opened::Folder;
    return {};
}

// `entry` must have been opened with DELETE access. `name` is a single name in the folder `into`;
// without `replace`, a name already taken there comes back as file_exists.
std::error_code RenameTo(HANDLE entry, HANDLE into, const fs::path& name, bool replace)
{
    const std::wstring& native = name.native();
    if (!IsOneName(native) || native.empty())
        return {ERROR_INVALID_NAME, std::system_category()};
    if (std::error_code error = StillAtItsPath(entry))
        return error;
    if (std::error_code error = StillAtItsPath(into))
        return error;
    // POSIX semantics let a target be replaced even while others have it open.
    if (g_renameEx) {
        const std::vector<char> info = NameInformation(
            kRenamePosixSemantics | (replace ? kRenameReplaceIfExists : 0), into, native);
        const NTSTATUS status = SetInformation(entry, info.data(), info.size(),
                                               kFileRenameInformationEx);
        // Success and real failures both end here; only an unknown class goes on to the older one,
        // so a refused rename is not tried twice.
        if (!NotKnown(status))
            return NT_SUCCESS(status) ? std::error_code() : ErrorOf(status);
        // Later renames in this process go straight to the older class.
        g_renameEx = false;
    }
    // The older class reads only the first byte of the flags, as a BOOLEAN; a little-endian 1 puts
    // its set bit there.
    const std::vector<char> info = NameInformation(replace ? 1 : 0, into, native);
    const NTSTATUS status = SetInformation(entry, info.data(), info.size(), kFileRenameInformation);
    return NT_SUCCESS(status) ? std::error_code() : ErrorOf(status);
}

// Gives the open file a further name, a hard link, in `into`. The flags are 0, so an existing
// entry is not replaced and comes back as file_exists.
std::error_code LinkTo(HANDLE file, HANDLE into, const fs::path& name)
{
    const std::wstring& native = name.native();
    if (!IsOneName(native) || native.empty())
        return {ERROR_INVALID_NAME, std::system_category()};
    if (std::error_code error = StillAtItsPath(file))
        return error;
    if (std::error_code error = StillAtItsPath(into))
        return error;
    const std::vector<char> info = NameInformation(0, into, native);
    const NTSTATUS status = SetInformation(file, info.data(), info.size(), kFileLinkInformation);
    return NT_SUCCESS(status) ? std::error_code() : ErrorOf(status);
}

// The handle needs DELETE, and for the older way FILE_WRITE_ATTRIBUTES as well, to lift a
// read-only mark; RemoveTreeAt asks for both. A folder must already be empty.
std::error_code Remove(HANDLE entry)
{
    if (std::error_code error = StillAtItsPath(entry))
        return error;
    if (g_dispositionEx) {
        // With POSIX semantics the name goes once this handle is closed, even if others still have
        // the file open. The older class keeps the name until the last handle closes.
        const ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
        const NTSTATUS status = SetInformation(entry, &flags, sizeof flags,
                                               kFileDispositionInformationEx);
        if (!NotKnown(status))
            return NT_SUCCESS(status) ? std::error_code() : ErrorOf(status);
        g_dispositionEx = false;
    }
    // The older class refuses a read-only file, so the mark is lifted first. If the attributes
    // cannot be read, the removal is still tried and its own status decides.
    FILE_BASIC_INFO basic;
    if (::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)
        && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        // The times stay zero, which tells the system to leave them as they are.
        FILE_BASIC_INFO lifted{};
        lifted.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        // Zero attributes would likewise mean no change. A file marked only read-only has 0x1, and
        // clearing that leaves 0, so FILE_ATTRIBUTE_NORMAL is set instead; 0x21 becomes 0x20 and
        // needs no such help.
        if (lifted.FileAttributes == 0)
            lifted.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(entry, FileBasicInfo, &lifted, sizeof lifted))
            return {static_cast<int>(::GetLastError()), std::system_category()};
    }
    const BOOLEAN remove = TRUE;
    const NTSTATUS status = SetInformation(entry, &remove, sizeof remove,
                                           kFileDispositionInformation);
    return NT_SUCCESS(status) ? std::error_code() : ErrorOf(status);
}

} // namespace nt_file
