// held_folder.h on Windows: each folder is held by an open directory
// handle, and every entry below a top folder is opened relative to the
// handle of the folder that holds it (NtCreateFile with RootDirectory,
// nt_file_windows.h), as the entry itself (FILE_OPEN_REPARSE_POINT): a
// reparse point there, a symbolic link or a junction, is never followed.
#include "install/fs/held_folder.h"
#include "install/fs/held_package.h"

#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include "install/fs/change_observer.h"
#include "install/fs/flush_plan.h"
#include "install/fs/windows/nt_file_windows.h"
#include "install/fs/windows/package_reader_windows.h"
#include "install/fs/windows/trusted_accounts_windows.h"
#include "install/fs/windows/windows_file.h"

namespace fs = std::filesystem;
using nt_file::Opened;
using nt_file::UniqueHandle;

namespace {

// What a held folder's handle may do: list it, open through it, and read
// its attributes and id.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

EntryKind KindOfAttributes(ULONG attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Folder : EntryKind::File;
}

HANDLE HandleOf(const HeldFolder& folder)
{
    return reinterpret_cast<HANDLE>(folder.Handle());
}

// A link that the system would only follow (FollowedLink) cannot be
// renamed or removed itself: it is left alone, and that is said.
std::error_code CannotReachLink()
{
    return {ERROR_NOT_SUPPORTED, std::system_category()};
}

// The names in the open folder `folder`, read through a handle of its own.
std::error_code NamesIn(HANDLE folder, std::vector<std::wstring>& names)
{
    names.clear();
    return nt_file::ForEachEntry(folder, [&names](const nt_file::ListedEntry& e) {
        names.emplace_back(e.name);
        return true;
    });
}

// Removes `name` in `folder` with everything beneath it, each entry opened
// relative to the folder handle that holds it, so that nothing the walk
// reaches lies outside the folder it began in, whatever is renamed
// meanwhile. Walked by a stack of the folders on the way, a handle and the
// names still to see for each, never by calls of its own: a tree as deep
// as another user cares to make needs no stack.
std::error_code RemoveTreeAt(HANDLE folder, const fs::path& name)
{
    constexpr ACCESS_MASK kAccess = DELETE | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY
        | FILE_TRAVERSE;
    UniqueHandle entry;
    Opened kind;
    if (std::error_code error = nt_file::OpenItself(folder, name, kAccess, 0, entry, kind))
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    if (kind == Opened::FollowedLink)
        return CannotReachLink();
    if (kind != Opened::Folder)
        return nt_file::Remove(entry.Get());
    struct Level {
        UniqueHandle handle;
        std::vector<std::wstring> names;
        std::size_t next = 0;
        int pass = 0;
        std::error_code error; // the first failure beneath: the folder stays
    };
    std::vector<Level> way;
    // Lists the level's folder again; a listing that fails is not gone
    // through, and the folder stays.
    const auto list = [](Level& level) {
        level.next = 0;
        if ((level.error = NamesIn(level.handle.Get(), level.names)))
            level.names.clear();
    };
    const auto goDown = [&way, &list](UniqueHandle handle) {
        way.push_back({std::move(handle), {}, 0, 0, {}});
        list(way.back());
    };
    goDown(std::move(entry));
    std::error_code result;
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next < level.names.size()) {
            // The others go even when one cannot; the first failure is told.
            const std::wstring& inner = level.names[level.next++];
            UniqueHandle innerEntry;
            Opened innerKind;
            std::error_code error =
                nt_file::OpenItself(level.handle.Get(), inner, kAccess, 0, innerEntry, innerKind);
            if (error == std::errc::no_such_file_or_directory)
                continue;
            if (!error && innerKind == Opened::FollowedLink)
                error = CannotReachLink();
            if (!error && innerKind == Opened::Folder) {
                goDown(std::move(innerEntry));
                continue;
            }
            if (!error)
                error = nt_file::Remove(innerEntry.Get());
            if (error && !level.error)
                level.error = error;
            continue;
        }
        // Entries are removed as they are listed, and what a listing misses
        // (one whose name went only at its last close) a second pass finds.
        if (!level.error && level.pass == 0 && !level.names.empty()) {
            level.pass = 1;
            list(level);
            continue;
        }
        std::error_code error = level.error;
        if (!error)
            error = nt_file::Remove(level.handle.Get());
        way.pop_back();
        if (way.empty())
            result = error;
        else if (error && !way.back().error)
            way.back().error = error;
    }
    return result;
}

// Opens `from` in `folder` itself for a rename: a link is renamed itself.
std::error_code OpenToRename(HANDLE folder, const fs::path& from, UniqueHandle& entry)
{
    Opened kind;
    if (std::error_code error = nt_file::OpenItself(folder, from, DELETE, 0, entry, kind))
        return error;
    return kind == Opened::FollowedLink ? CannotReachLink() : std::error_code();
}

// The owner and, where `dacl` is asked for, the access list of the open
// entry `entry` (which needs READ_CONTROL); false where they cannot be read.
struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ~Security()
    {
        if (descriptor)
            ::LocalFree(descriptor);
    }
    bool Read(HANDLE entry, bool withDacl)
    {
        const SECURITY_INFORMATION wanted =
            OWNER_SECURITY_INFORMATION | (withDacl ? DACL_SECURITY_INFORMATION : 0);
        return ::GetSecurityInfo(entry, SE_FILE_OBJECT, wanted, &owner, nullptr,
                                 withDacl ? &dacl : nullptr, nullptr, &descriptor)
            == ERROR_SUCCESS;
    }
};

// Whether no one but the user, the Administrators or SYSTEM could have put
// the reparse point `link` (none where the system followed it, as wine
// does: then only the folder can tell) in Humwell's folder `holder`: the
// reparse point's owner and the folder's are among them, and the folder's
// access list lets no one else make or remove entries in it.
TopLinkDistrust DistrustOfLink(HANDLE link, HANDLE holder)
{
    // Who may make, remove or rename an entry in the folder, or change who
    // may.
    constexpr ACCESS_MASK kChangesEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY
        | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL
        | MAXIMUM_ALLOWED;
    std::vector<BYTE> me = trusted_accounts::TokenSid(TokenUser);
    const PSID user = me.empty() ? nullptr : me.data();
    if (link) {
        Security linkSecurity;
        if (!linkSecurity.Read(link, false) || !trusted_accounts::IsTrusted(linkSecurity.owner, user))
            return TopLinkDistrust::LinkOwner;
    }
    UniqueHandle folder;
    Security folderSecurity;
    if (nt_file::OpenRelative(holder, {}, READ_CONTROL, FILE_OPEN, FILE_DIRECTORY_FILE, folder)
        || !folderSecurity.Read(folder.Get(), true))
        return TopLinkDistrust::FolderWritable;
    if (!trusted_accounts::IsTrusted(folderSecurity.owner, user))
        return TopLinkDistrust::FolderOwner;
    if (trusted_accounts::AllowsOthers(folderSecurity.dacl, user, kChangesEntries))
        return TopLinkDistrust::FolderWritable;
    return TopLinkDistrust::None;
}

} // namespace

HeldFolder::~HeldFolder()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

HeldFolderPtr HeldFolder::OpenTopByPath(const fs::path& folder, std::error_code& error)
{
    // A folder of the package, in an elevated instance, with the user's
    // rights: a link there leads only where the user may go.
    const bool package = PackageReader::InPackage(folder);
    const PackageReader::AsUser asUser(package, folder);
    if ((error = asUser.Error()))
        return nullptr;
    // As the user has it: a link there is followed (no
    // FILE_FLAG_OPEN_REPARSE_POINT); backup semantics open a folder.
    HANDLE handle = ::CreateFileW(folder.c_str(), kFolderAccess | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
            ? std::make_error_code(std::errc::no_such_file_or_directory)
            : std::error_code(static_cast<int>(code), std::system_category());
        return nullptr;
    }
    UniqueHandle opened(handle);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        error = {static_cast<int>(::GetLastError()), std::system_category()};
        return nullptr;
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return nullptr;
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    held->m_handle = reinterpret_cast<std::intptr_t>(opened.Release());
    held->m_name = folder;
    held->m_readAsUser = package;
    error.clear();
    return held;
}

HeldFolderPtr HeldFolder::OpenBelow(const HeldFolderPtr& parent, const fs::path& name,
                                    std::error_code& error, const fs::path& shownAs, bool made)
{
    UniqueHandle opened;
    // A package's folder with the user's rights (package_reader_windows.h).
    const PackageReader::AsUser asUser(parent->ReadAsUser(), name);
    if ((error = asUser.Error()))
        return nullptr;
    if (parent->m_package) {
        // The package's folders are opened through the package.
        const std::intptr_t handle =
            parent->m_package->Open(parent->Handle(), name, PackageEntry::Folder, error);
        if (error)
            return nullptr;
        opened = UniqueHandle(reinterpret_cast<HANDLE>(handle));
    } else {
        Opened kind;
        if ((error = nt_file::OpenItself(HandleOf(*parent), name, kFolderAccess,
                                         FILE_DIRECTORY_FILE, opened, kind)))
            return nullptr;
        if (kind != Opened::Folder) {
            // A link to a folder, as Linux's O_NOFOLLOW says it.
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return nullptr;
        }
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    held->m_handle = reinterpret_cast<std::intptr_t>(opened.Release());
    held->m_package = parent->m_package;
    held->m_parent = parent;
    held->m_name = name;
    held->m_shownName = shownAs;
    held->m_depth = parent->m_depth + 1;
    held->m_made = made || parent->m_made;
    held->m_readAsUser = parent->m_readAsUser;
    error.clear();
    return held;
}

HeldFolderPtr HeldFolder::OpenTopIn(const HeldFolderPtr& humwell, const fs::path& name,
                                    std::error_code& error, TopLinkDistrust& distrust)
{
    distrust = TopLinkDistrust::None;
    const HANDLE holder = HandleOf(*humwell);
    UniqueHandle entry;
    Opened kind;
    if ((error = nt_file::OpenItself(holder, name, kFolderAccess | READ_CONTROL, 0, entry, kind)))
        return nullptr;
    if (kind == Opened::File) {
        error = std::make_error_code(std::errc::not_a_directory);
        return nullptr;
    }
    const bool link = kind != Opened::Folder;
    std::int64_t linkId = 0;
    if (link) {
        // Wine follows its POSIX links (FollowedLink): the link itself
        // cannot be seen, only the folder it is in.
        const HANDLE itself = kind == Opened::Link ? entry.Get() : nullptr;
        if ((distrust = DistrustOfLink(itself, holder)) != TopLinkDistrust::None) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return nullptr;
        }
        if (itself && (error = nt_file::FileIdOf(itself, linkId)))
            return nullptr;
        // Followed: no one else could have made it, nor can swap it since.
        UniqueHandle followed;
        if ((error = nt_file::OpenRelative(holder, name, kFolderAccess, FILE_OPEN,
                                           FILE_DIRECTORY_FILE, followed)))
            return nullptr;
        entry = std::move(followed);
    }
    std::shared_ptr<HeldFolder> top(new HeldFolder);
    top->m_handle = reinterpret_cast<std::intptr_t>(entry.Release());
    top->m_name = humwell->Path() / name;
    top->m_holder = humwell;
    top->m_nameInHolder = name;
    top->m_throughLink = link;
    top->m_linkFile = static_cast<std::uint64_t>(linkId);
    error.clear();
    return top;
}

bool HeldFolder::TopStillNamed() const
{
    const HANDLE holder = HandleOf(*m_holder);
    UniqueHandle named;
    Opened kind;
    std::int64_t heldId = 0, namedId = 0;
    if (nt_file::OpenItself(holder, m_nameInHolder, 0, 0, named, kind)
        || nt_file::FileIdOf(HandleOf(*this), heldId))
        return false;
    if (!m_throughLink)
        return kind == Opened::Folder && !nt_file::FileIdOf(named.Get(), namedId)
            && namedId == heldId;
    // The very link followed (where it could be seen), still leading to the
    // folder held.
    if (kind == Opened::Link) {
        if (nt_file::FileIdOf(named.Get(), namedId)
            || static_cast<std::uint64_t>(namedId) != m_linkFile)
            return false;
    } else if (kind != Opened::FollowedLink || m_linkFile != 0) {
        return false;
    }
    UniqueHandle reached;
    std::int64_t reachedId = 0;
    return !nt_file::OpenRelative(holder, m_nameInHolder, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, reached)
        && !nt_file::FileIdOf(reached.Get(), reachedId) && reachedId == heldId;
}

bool HeldFolder::StillInPlace() const
{
    const HeldFolder* folder = this;
    for (; folder->m_parent; folder = folder->m_parent.get()) {
        UniqueHandle named;
        Opened kind;
        std::int64_t heldId = 0, namedId = 0;
        const PackageReader::AsUser asUser(folder->ReadAsUser(), folder->m_name);
        std::error_code notTold = asUser.Error();
        if (!notTold)
            notTold = nt_file::OpenItself(HandleOf(*folder->m_parent), folder->m_name, 0, 0, named,
                                          kind);
        if (!notTold && kind == Opened::Folder)
            notTold = nt_file::FileIdOf(named.Get(), namedId);
        if (!notTold && kind == Opened::Folder)
            notTold = nt_file::FileIdOf(HandleOf(*folder), heldId);
        if (notTold || kind != Opened::Folder || namedId != heldId)
            return false;
    }
    return !folder->m_holder || folder->TopStillNamed();
}

EntryKind HeldFolder::KindOf(const fs::path& name, std::error_code& error,
                             std::uint64_t* size) const
{
    // The folder's own listing says what the name is, without opening it:
    // no link is followed, and wine shows its POSIX links to folders as
    // reparse points only there.
    nt_file::ListedEntry entry;
    bool found = false;
    const PackageReader::AsUser asUser(ReadAsUser(), name);
    if ((error = asUser.Error()) || (error = nt_file::LookUp(HandleOf(*this), name, entry, found))
        || !found)
        return EntryKind::Missing;
    if (size)
        *size = entry.size;
    return KindOfAttributes(entry.attributes);
}

std::error_code HeldFolder::MakeFolder(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    UniqueHandle made;
    return nt_file::OpenRelative(HandleOf(*this), name, FILE_LIST_DIRECTORY, FILE_CREATE,
                                 FILE_DIRECTORY_FILE, made);
}

std::error_code HeldFolder::RenameNoReplace(const char* change, const fs::path& from,
                                            const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    UniqueHandle entry;
    if (std::error_code error = OpenToRename(HandleOf(*this), from, entry))
        return error;
    return nt_file::RenameTo(entry.Get(), HandleOf(into), to, false);
}

std::error_code HeldFolder::RenameOver(const char* change, const fs::path& from,
                                       const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    UniqueHandle entry;
    if (std::error_code error = OpenToRename(HandleOf(*this), from, entry))
        return error;
    return nt_file::RenameTo(entry.Get(), HandleOf(into), to, true);
}

std::error_code HeldFolder::RemoveTree(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return RemoveTreeAt(HandleOf(*this), name);
}

std::error_code HeldFolder::CopyLink(const char* change, const HeldFolder& from,
                                     const fs::path& link, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return windows_file::CopyLinkAt(HandleOf(from), link, HandleOf(*this), to, from.ReadAsUser());
}

std::error_code HeldFolder::ReplaceKeepingOld(const fs::path& staged, const fs::path& target,
                                              const fs::path& kept, bool& keptOld) const
{
    keptOld = false;
    if (std::error_code error = NoteChange("replace"))
        return error;
    return windows_file::ReplaceKeepingOldAt(HandleOf(*this), staged, target, kept, keptOld);
}

std::error_code HeldFolder::WriteNewFile(const char* change, const fs::path& to,
                                         std::string_view bytes, const FileOwnership&) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return windows_file::WriteNewFileAt(HandleOf(*this), to, bytes);
}

// Windows files have no permission bits to take: the file keeps the rights
// it was made with, the folder's inherited ones.
std::error_code HeldFolder::RewriteFile(const char* change, const fs::path& name,
                                        const FileIdentity& expected, std::string_view bytes,
                                        const FileOwnership&) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    UniqueHandle file;
    Opened kind;
    if (std::error_code error =
            nt_file::OpenItself(HandleOf(*this), name, GENERIC_WRITE, 0, file, kind))
        return error;
    if (kind == Opened::Link || kind == Opened::FollowedLink)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (kind != Opened::File)
        return make_error_code(FileIoError::NotAPlainFile);
    FileIdentity identity;
    if (std::error_code error =
            IdentityOfOpen(reinterpret_cast<std::intptr_t>(file.Get()), identity))
        return error;
    if (identity != expected)
        return make_error_code(FileIoError::NotTheFileRead);
    LARGE_INTEGER start = {};
    DWORD written = 0;
    if (!::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get())
        || !::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                        nullptr)
        || written != bytes.size())
        return {static_cast<int>(::GetLastError()), std::system_category()};
    return windows_file::FlushBuffers(file.Get(), "flush file");
}

std::error_code HeldFolder::Flush() const
{
    // NTFS writes a folder's entries through its own log; a folder handle
    // with write access can still be flushed where the system allows it
    // (FlushFolder does the same by path).
    UniqueHandle writable;
    std::error_code error = nt_file::OpenRelative(HandleOf(*this), {}, GENERIC_WRITE, FILE_OPEN,
                                                  FILE_DIRECTORY_FILE, writable);
    if (!error)
        error = windows_file::FlushBuffers(writable.Get(), "flush folder");
    // (Of the system's own codes only: the change observer's are errno's.)
    if (error.category() == std::system_category()
        && (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_INVALID_FUNCTION))
        return {};
    return error;
}

std::error_code HeldFolder::List(const std::function<bool(const fs::path&, EntryKind)>& each) const
{
    // The listing opens the folder again, with a handle of its own.
    const PackageReader::AsUser asUser(ReadAsUser(), ".");
    if (asUser.Error())
        return asUser.Error();
    return nt_file::ForEachEntry(HandleOf(*this), [&each](const nt_file::ListedEntry& entry) {
        return each(fs::path(std::wstring(entry.name)), KindOfAttributes(entry.attributes));
    });
}

std::error_code CopyFileContents(const HeldFolder& from, const fs::path& fromName,
                                 const HeldFolder& to, const fs::path& toName, const char* change,
                                 const ByteCounter& onPiece, FlushKind, FlushPlan*)
{
    if (std::error_code error = NoteChange(change))
        return error;
    std::error_code refused;
    const ByteCounter noted = [&](std::uint64_t piece) {
        if ((refused = NoteChange("copy piece")))
            return false;
        return !onPiece || onPiece(piece);
    };
    const std::error_code error =
        windows_file::CopyAt(HandleOf(from), fromName, HandleOf(to), toName, noted,
                             from.Package(), from.ReadAsUser());
    return refused ? refused : error;
}

std::size_t DeepestTreeToHold()
{
    // Each level of a tree being copied holds its source folder and its new
    // folder open; Windows gives a process some sixteen million handles,
    // and the walks go no deeper than kDeepestTreeWalked.
    return kDeepestTreeWalked;
}
