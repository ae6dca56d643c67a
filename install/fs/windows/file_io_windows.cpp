// file_io.h on Windows: the same operations through the Win32 calls.
#include "install/fs/file_io.h"
#include "install/fs/held_folder.h"
#include "install/fs/held_package.h"

#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/fs/file_io_error.h"
#include "install/fs/flush_plan.h"
#include "install/fs/own_file.h"
#include "install/fs/windows/nt_file_windows.h"
#include "install/fs/windows/package_reader_windows.h"
#include "install/fs/windows/windows_file.h"

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <memory>
#include <vector>

using nt_file::UniqueHandle;

namespace {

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
    static thread_local std::unique_ptr<char[]> buffer(new char[kPieceSize]);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.get(), kPieceSize, &read, nullptr))
            return LastError();
        if (read == 0)
            return {};
        for (DWORD written = 0; written < read;) {
            DWORD now = 0;
            if (!::WriteFile(to, buffer.get() + written, read - written, &now, nullptr))
                return LastError();
            written += now;
        }
        if (onPiece && !onPiece(read))
            return std::make_error_code(std::errc::operation_canceled);
    }
}

// The package must hold still while it is copied. The source is open
// without sharing for writes, which keeps other Windows programs from
// changing its bytes; its times can still be set, and a file on a network
// share or under wine can be changed from outside. `before` is the source
// as the copy began.
std::error_code SourceHeldStill(HANDLE from, HANDLE to, const BY_HANDLE_FILE_INFORMATION& before)
{
    BY_HANDLE_FILE_INFORMATION source, copy;
    if (!::GetFileInformationByHandle(from, &source) || !::GetFileInformationByHandle(to, &copy))
        return LastError();
    const auto sameSize = [&before](const BY_HANDLE_FILE_INFORMATION& other) {
        return other.nFileSizeHigh == before.nFileSizeHigh
            && other.nFileSizeLow == before.nFileSizeLow;
    };
    if (!sameSize(source) || !sameSize(copy)
        || ::CompareFileTime(&source.ftLastWriteTime, &before.ftLastWriteTime) != 0)
        return FileIoError::SourceChanged;
    return {};
}

} // namespace

std::error_code windows_file::CopyAt(HANDLE fromFolder, const std::filesystem::path& fromName,
                                    HANDLE toFolder, const std::filesystem::path& toName,
                                    const ByteCounter& onPiece, const PackageAccess* package,
                                    bool asUser)
{
    // Shared for reading only: other Windows programs cannot change the
    // source's bytes while it is copied (see SourceHeldStill).
    UniqueHandle source;
    {
        // A package's file with the user's rights (package_reader_windows.h),
        // through the package where it is one held (held_package.h).
        const PackageReader::AsUser reading(asUser, fromName);
        if (reading.Error())
            return reading.Error();
        if (package) {
            std::error_code error;
            const std::intptr_t opened = package->Open(reinterpret_cast<std::intptr_t>(fromFolder),
                                                       fromName, PackageEntry::File, error);
            if (error)
                return error;
            source = UniqueHandle(reinterpret_cast<HANDLE>(opened));
        } else if (std::error_code error = nt_file::OpenRelative(
                       fromFolder, fromName, GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY,
                       source, FILE_SHARE_READ)) {
            return error;
        }
    }
    BY_HANDLE_FILE_INFORMATION before;
    if (!::GetFileInformationByHandle(source.Get(), &before))
        return LastError();
    if (before.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (::GetFileType(source.Get()) != FILE_TYPE_DISK
        || (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::make_error_code(std::errc::invalid_argument);
    // The size the room check counted is what may be copied.
    if (package
        && !package->AsMeasured(before.dwVolumeSerialNumber,
                                (std::uint64_t(before.nFileIndexHigh) << 32) | before.nFileIndexLow,
                                (std::uint64_t(before.nFileSizeHigh) << 32) | before.nFileSizeLow))
        return FileIoError::SourceChanged;
    // Made exclusively: an existing file is never opened, so only a file
    // this call made is ever removed on failure, by its own handle.
    // (Reading its attributes is for the check that its size is the source's.)
    UniqueHandle target;
    if (std::error_code error = nt_file::OpenRelative(
            toFolder, toName, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_CREATE,
            FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, target, 0))
        return error;
    std::error_code error = CopyContents(source.Get(), target.Get(), onPiece);
    if (!error)
        error = SourceHeldStill(source.Get(), target.Get(), before);
    // Without a flush of the whole file system for an ordinary user,
    // each file is flushed as it is finished (see flush_plan_windows.cpp).
    if (!error)
        error = windows_file::FlushBuffers(target.Get(), "flush file");
    if (error)
        nt_file::Remove(target.Get());
    return error;
}

std::error_code windows_file::WriteNewFileAt(HANDLE folder, const std::filesystem::path& name,
                                            std::string_view bytes)
{
    UniqueHandle file;
    if (std::error_code error = nt_file::OpenRelative(folder, name, GENERIC_WRITE | DELETE,
                                                      FILE_CREATE, FILE_NON_DIRECTORY_FILE, file, 0))
        return error;
    std::error_code error;
    DWORD written = 0;
    if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        || written != bytes.size())
        error = LastError();
    if (!error)
        error = windows_file::FlushBuffers(file.Get(), "flush file");
    if (error)
        nt_file::Remove(file.Get());
    return error;
}

std::error_code windows_file::FlushBuffers(HANDLE handle, const char* change)
{
    if (std::error_code refused = NoteChange(change))
        return refused;
    return ::FlushFileBuffers(handle) ? std::error_code() : LastError();
}

namespace {

HANDLE HandleOf(const HeldFolderPtr& folder)
{
    return reinterpret_cast<HANDLE>(folder->Handle());
}

} // namespace

std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece, FlushPlan*)
{
    std::error_code error;
    const HeldFolderPtr source = HeldFolder::OpenParentOf(from, error);
    const HeldFolderPtr target = source ? HeldFolder::OpenParentOf(to, error) : nullptr;
    if (!target)
        return error;
    return windows_file::CopyAt(HandleOf(source), from.filename(), HandleOf(target),
                                to.filename(), onPiece, source->Package(),
                                source->ReadAsUser());
}

namespace {

// Flushes the folder `path`, opened again for writing through its folder
// held (Humwell's top folders as the install holds them).
std::error_code FlushHandleOf(const std::filesystem::path& path)
{
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(path, error);
    if (!held)
        return error;
    nt_file::UniqueHandle opened;
    if ((error = nt_file::OpenRelative(HandleOf(held), std::filesystem::path(), GENERIC_WRITE,
                                       FILE_OPEN, FILE_DIRECTORY_FILE, opened)))
        return error;
    return windows_file::FlushBuffers(opened.Get(), "flush folder");
}

bool CannotLink(const std::error_code& error)
{
    // FAT and some network shares have no hard links; NTFS allows 1023.
    const int code = error.category() == std::system_category() ? error.value() : 0;
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED
        || code == ERROR_TOO_MANY_LINKS || code == ERROR_ACCESS_DENIED;
}

// Sets the attributes of the open `entry` (0 is FILE_ATTRIBUTE_NORMAL).
bool SetAttributes(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
}

void RemoveAt(HANDLE folder, const std::filesystem::path& name)
{
    UniqueHandle entry;
    nt_file::Opened kind;
    const std::error_code notOpened = nt_file::OpenItself(
        folder, name, DELETE | FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, entry, kind);
    if (!notOpened)
        nt_file::Remove(entry.Get());
}

} // namespace

std::error_code windows_file::ReplaceKeepingOldAt(HANDLE folder,
                                                 const std::filesystem::path& staged,
                                                 const std::filesystem::path& target,
                                                 const std::filesystem::path& kept, bool& keptOld)
{
    keptOld = false;
    // A target that another program holds open without letting it be
    // deleted cannot be renamed over, and a second link to it could not be
    // removed again either: such a target is refused before anything is
    // made. The target is opened itself, a link never followed.
    UniqueHandle old;
    nt_file::Opened kind = nt_file::Opened::File;
    if (std::error_code error = nt_file::OpenItself(folder, target, DELETE, 0, old, kind)) {
        if (error != std::errc::no_such_file_or_directory)
            return error;
    } else if (kind == nt_file::Opened::FollowedLink) {
        return {ERROR_NOT_SUPPORTED, std::system_category()};
    }
    // Windows renames nothing over a read-only file (an old file copied from
    // a CD is one): the attribute is lifted from the target just before the
    // rename. Such an old file is kept by a copy, which has an attribute of
    // its own: a second link is the same file, so a kill between the lifting
    // and the rename would leave the old file, and what undoing puts back,
    // without it.
    FILE_BASIC_INFO oldBasic{};
    const bool known = old.IsOpen()
        && ::GetFileInformationByHandleEx(old.Get(), FileBasicInfo, &oldBasic, sizeof oldBasic);
    const DWORD targetAttributes = known ? oldBasic.FileAttributes : 0;
    const bool readOnly = targetAttributes & FILE_ATTRIBUTE_READONLY;
    std::error_code linkError = !old.IsOpen() ? std::make_error_code(std::errc::no_such_file_or_directory)
        : readOnly ? std::error_code(ERROR_NOT_SUPPORTED, std::system_category())
                   : nt_file::LinkTo(old.Get(), folder, kept);
    // Closed before anything else opens the old file: a handle that may
    // delete it would keep the copy below from sharing it for reading only.
    old.Reset();
    if (!linkError) {
        keptOld = true;
    } else if (linkError == std::errc::no_such_file_or_directory) {
        // Nothing to keep: the target is gone, the new file simply arrives.
    } else if (CannotLink(linkError)) {
        // The copy takes the kept name only once it is whole (and, as
        // every copy here, on the disk): that name is what undoing puts
        // back, so it must never name part of the old file.
        const std::filesystem::path copy = UnfinishedCopyName(kept);
        if (std::error_code refused = NoteChange("keep old by copy"))
            return refused;
        const ByteCounter noted = [](std::uint64_t) {
            NoteChange("copy piece");
            return true;
        };
        std::error_code error = windows_file::CopyAt(folder, target, folder, copy, noted, nullptr, false);
        UniqueHandle made;
        if (!error)
            error = nt_file::OpenRelative(folder, copy, DELETE | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, made);
        // With the old file's attributes, read-only among them, which
        // putting it back must give back.
        if (!error)
            SetAttributes(made.Get(), targetAttributes & (FILE_ATTRIBUTE_READONLY
                                                          | FILE_ATTRIBUTE_HIDDEN
                                                          | FILE_ATTRIBUTE_ARCHIVE));
        if (!error)
            error = nt_file::RenameTo(made.Get(), folder, kept, true);
        if (error) {
            if (made.IsOpen())
                nt_file::Remove(made.Get());
            else
                RemoveAt(folder, copy);
            return error;
        }
        keptOld = true;
    } else {
        return linkError;
    }
    const auto setTargetAttributes = [&](DWORD attributes) {
        UniqueHandle entry;
        const std::error_code notOpened =
            nt_file::OpenRelative(folder, target, FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, entry);
        if (!notOpened)
            SetAttributes(entry.Get(), attributes);
    };
    if (readOnly)
        setTargetAttributes(targetAttributes & ~FILE_ATTRIBUTE_READONLY);
    std::error_code error = NoteChange("replace, the old kept");
    UniqueHandle incoming;
    if (!error) {
        nt_file::Opened stagedKind;
        error = nt_file::OpenItself(folder, staged, DELETE, 0, incoming, stagedKind);
        if (!error && stagedKind == nt_file::Opened::FollowedLink)
            error = {ERROR_NOT_SUPPORTED, std::system_category()};
    }
    if (!error)
        error = nt_file::RenameTo(incoming.Get(), folder, target, true);
    if (error && readOnly)
        setTargetAttributes(targetAttributes);
    if (error && keptOld) {
        RemoveAt(folder, kept);
        keptOld = false;
    }
    return error;
}

std::error_code IdentityAt(const HeldFolder& folder, const std::filesystem::path& name,
                           FileIdentity& identity)
{
    if (name == ".")
        return IdentityOfOpen(folder.Handle(), identity);
    const PackageReader::AsUser asUser(folder.ReadAsUser(), name);
    if (asUser.Error())
        return asUser.Error();
    return IdentityAt(folder.Handle(), name, identity);
}

std::error_code FlushFolder(const std::filesystem::path& folder)
{
    // NTFS writes a folder's entries through its own log; a folder handle
    // (backup semantics) can still be flushed where the system allows it.
    // (Of the system's own codes only: the change observer's are errno's.)
    const std::error_code error = FlushHandleOf(folder);
    if (error.category() == std::system_category()
        && (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_INVALID_FUNCTION))
        return {};
    return error;
}

AppendOnlyFile::~AppendOnlyFile()
{
    Close();
}

namespace {

// Opens a file for writing, shared with readers only, after closing `handle`;
// a reparse point (a symbolic link, a junction) is opened itself, never
// followed.
// The file is opened relative to the folder held that holds it (Humwell's
// data folder as the install holds it); `disposition` is NtCreateFile's.
std::error_code OpenForWriting(const std::filesystem::path& file, DWORD access, ULONG disposition,
                               std::intptr_t& handle)
{
    if (handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    if (!folder)
        return error;
    nt_file::UniqueHandle opened;
    if ((error = nt_file::OpenRelative(HandleOf(folder), file.filename(), access, disposition,
                                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened,
                                       FILE_SHARE_READ)))
        return error;
    handle = reinterpret_cast<std::intptr_t>(opened.Release());
    return {};
}

// Whether the open `handle` is a file the installer may have made for
// itself: a plain file on a disk, no reparse point, no name but its own.
std::error_code CheckOwnFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return make_error_code(FileIoError::NotAPlainFile);
    if (!::GetFileInformationByHandle(handle, &info))
        return LastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return make_error_code(FileIoError::NotAPlainFile);
    if (info.nNumberOfLinks != 1)
        return make_error_code(FileIoError::OtherNames);
    return {};
}

// Whether the folder that holds `file` lists it under its name as the open
// `handle`, and as no link: wine follows its POSIX links although
// FILE_FLAG_OPEN_REPARSE_POINT is asked for, and shows such a link to a
// folder as a reparse point only in the listing.
std::error_code NamedByItsFolder(HANDLE handle, const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path parent = file.parent_path();
    const HeldFolderPtr folder = HeldFolder::OpenTop(parent.empty() ? "." : parent, error);
    if (!folder)
        return error;
    nt_file::ListedEntry listed;
    bool found = false;
    std::int64_t id = 0;
    if ((error = nt_file::LookUp(HandleOf(folder), file.filename(), listed, found))
        || (error = nt_file::FileIdOf(handle, id)))
        return error;
    if (found && (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!found || listed.id != id)
        return make_error_code(FileIoError::NotTheFileRead);
    return {};
}

} // namespace

std::error_code AppendOnlyFile::Create(const std::filesystem::path& file)
{
    if (std::error_code error = OpenForWriting(file,
                                               FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | WRITE_DAC
                                                   | READ_CONTROL,
                                               FILE_CREATE, m_handle))
        return error;
    // Best done: a journal that others may still change is refused by the
    // next install, naming it, never trusted.
    KeepToItsAuthor(m_handle);
    return IdentityOfOpen(m_handle, m_identity);
}

std::error_code AppendOnlyFile::OpenAfter(const std::filesystem::path& file, std::uint64_t size,
                                          const FileIdentity& expected)
{
    if (std::error_code error = OpenForWriting(file, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                               FILE_OPEN, m_handle))
        return error;
    // Nothing is cut off before the open file is known to be the one read.
    BY_HANDLE_FILE_INFORMATION info;
    std::error_code error = CheckOwnFile(reinterpret_cast<HANDLE>(m_handle), info);
    if (!error)
        error = IdentityOfOpen(m_handle, m_identity);
    if (!error && m_identity != expected)
        error = make_error_code(FileIoError::NotTheFileRead);
    if (error) {
        Close();
        return error;
    }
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
    return windows_file::FlushBuffers(reinterpret_cast<HANDLE>(m_handle), "flush journal");
}

void AppendOnlyFile::Close()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

bool IsLink(const std::filesystem::path& path, std::error_code& error)
{
    const PackageReader::AsUser asUser(PackageReader::InPackage(path), path);
    if ((error = asUser.Error()))
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError();
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    ::FindClose(search);
    // Other reparse points (a cloud file's placeholder, say) hold their own
    // content and are read as what they are. Wine gives no tag for the
    // symbolic links it shows.
    const DWORD tag = found.dwReserved0;
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}

std::error_code windows_file::CopyLinkAt(HANDLE fromFolder, const std::filesystem::path& link,
                                        HANDLE toFolder, const std::filesystem::path& to,
                                        bool fromPackage)
{
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    bool folder = false;
    {
        UniqueHandle source;
        nt_file::Opened kind;
        {
            const PackageReader::AsUser asUser(fromPackage, link);
            if (asUser.Error())
                return asUser.Error();
            if (std::error_code error = nt_file::OpenItself(fromFolder, link, 0, 0, source, kind))
                return error;
        }
        if (kind != nt_file::Opened::Link)
            return {ERROR_NOT_A_REPARSE_POINT, std::system_category()};
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (!::GetFileInformationByHandleEx(source.Get(), FileAttributeTagInfo, &tag, sizeof tag)
            || !::DeviceIoControl(source.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  static_cast<DWORD>(data.size()), &size, nullptr))
            return LastError();
        // A link to a folder is a folder entry, a link to a file a file entry.
        folder = tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    }
    UniqueHandle target;
    if (std::error_code error = nt_file::OpenRelative(
            toFolder, to, GENERIC_WRITE | DELETE, FILE_CREATE,
            (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT,
            target, 0))
        return error;
    DWORD unused = 0;
    if (::DeviceIoControl(target.Get(), FSCTL_SET_REPARSE_POINT, data.data(), size, nullptr, 0,
                          &unused, nullptr))
        return {};
    const std::error_code error = LastError();
    nt_file::Remove(target.Get());
    return error;
}

namespace {

// The open `handle`, a plain file of `size` bytes, read whole, never more
// than `largest` bytes even where it grows while it is read.
std::error_code ReadWholeOpenFile(HANDLE handle, std::uint64_t size, std::uint64_t largest,
                                  std::string& bytes)
{
    bytes.clear();
    if (size > largest)
        return make_error_code(FileIoError::TooLarge);
    for (char piece[64 * 1024];;) {
        DWORD read = 0;
        if (!::ReadFile(handle, piece, sizeof piece, &read, nullptr))
            return LastError();
        if (read == 0)
            return {};
        // It may be growing meanwhile: no more than `largest` is read.
        if (bytes.size() + read > largest)
            return make_error_code(FileIoError::TooLarge);
        bytes.append(piece, read);
    }
}

std::uint64_t SizeOfInfo(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

} // namespace

std::error_code ReadOwnFile(const std::filesystem::path& file, std::uint64_t largest,
                            std::string& bytes, FileIdentity& identity, EntryAuthor* author)
{
    // Relative to the folder held that holds it (Humwell's data folder as
    // the install holds it); a folder opens too, so that it is told apart
    // from a file that cannot be read.
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(file, error);
    if (!folder)
        return error;
    nt_file::UniqueHandle opened;
    {
        const PackageReader::AsUser asUser(folder->ReadAsUser(), file.filename());
        if ((error = asUser.Error())
            || (error = nt_file::OpenRelative(HandleOf(folder), file.filename(), GENERIC_READ,
                                              FILE_OPEN, FILE_OPEN_REPARSE_POINT, opened,
                                              FILE_SHARE_READ)))
            return error;
    }
    const Handle in(opened.Release());
    if (std::error_code error = NamedByItsFolder(in.value, file))
        return error;
    BY_HANDLE_FILE_INFORMATION info;
    if (std::error_code error = CheckOwnFile(in.value, info))
        return error;
    if (SizeOfInfo(info) > largest)
        return make_error_code(FileIoError::TooLarge);
    if (std::error_code error = IdentityOfOpen(reinterpret_cast<std::intptr_t>(in.value), identity))
        return error;
    // GENERIC_READ holds READ_CONTROL: the owner and the DACL of the handle.
    if (author) {
        if (std::error_code error = AuthorOfOpen(reinterpret_cast<std::intptr_t>(in.value), *author))
            return error;
    }
    return ReadWholeOpenFile(in.value, SizeOfInfo(info), largest, bytes);
}

std::error_code ReadPlainFileAt(const HeldFolder& folder, const std::filesystem::path& name,
                                std::uint64_t largest, std::string& bytes,
                                FileIdentity& identity, FileOwnership* ownership,
                                FileStamp* stamp)
{
    if (ownership)
        *ownership = FileOwnership();
    // Opened relative to the held folder, a reparse point as itself; the
    // folder's listing must show the name as the file opened and as no
    // reparse point, for wine follows its POSIX links all the same.
    const HANDLE held = reinterpret_cast<HANDLE>(folder.Handle());
    UniqueHandle in;
    nt_file::Opened kind = nt_file::Opened::File;
    nt_file::ListedEntry listed;
    bool found = false;
    {
        // A package's file (humwellinst.info) with the user's rights, looked
        // up in its folder's listing likewise.
        const PackageReader::AsUser asUser(folder.ReadAsUser(), name);
        if (asUser.Error())
            return asUser.Error();
        if (const PackageAccess* package = folder.Package()) {
            // A package's file is opened through the package (held_package.h).
            std::error_code error;
            const std::intptr_t opened =
                package->Open(folder.Handle(), name, PackageEntry::File, error);
            if (error)
                return error;
            in = UniqueHandle(reinterpret_cast<HANDLE>(opened));
            FILE_ATTRIBUTE_TAG_INFO tag;
            if (!::GetFileInformationByHandleEx(in.Get(), FileAttributeTagInfo, &tag, sizeof tag))
                return LastError();
            if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                kind = nt_file::Opened::Link;
            else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                kind = nt_file::Opened::Folder;
        } else if (std::error_code error =
                       nt_file::OpenItself(held, name, GENERIC_READ, 0, in, kind)) {
            return error;
        }
        if (kind == nt_file::Opened::Link || kind == nt_file::Opened::FollowedLink)
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        if (kind == nt_file::Opened::Folder)
            return make_error_code(FileIoError::NotAPlainFile);
        if (std::error_code error = nt_file::LookUp(held, name, listed, found))
            return error;
    }
    std::int64_t id = 0;
    if (std::error_code error = nt_file::FileIdOf(in.Get(), id))
        return error;
    if (found && (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!found || listed.id != id)
        return make_error_code(FileIoError::NotTheFileRead);
    if (::GetFileType(in.Get()) != FILE_TYPE_DISK)
        return make_error_code(FileIoError::NotAPlainFile);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(in.Get(), &info))
        return LastError();
    if (SizeOfInfo(info) > largest)
        return make_error_code(FileIoError::TooLarge);
    if (std::error_code error = IdentityOfOpen(reinterpret_cast<std::intptr_t>(in.Get()), identity))
        return error;
    if (stamp)
        *stamp = {SizeOfInfo(info),
                  static_cast<std::int64_t>(
                      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32)
                      | info.ftLastWriteTime.dwLowDateTime)};
    return ReadWholeOpenFile(in.Get(), SizeOfInfo(info), largest, bytes);
}
