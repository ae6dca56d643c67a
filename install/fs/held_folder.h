#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/fs/own_file.h"

// Folders held open, through which an install reaches and changes
// everything below Humwell's top folders (POSIX in held_folder_posix.cpp,
// Windows in held_folder_windows.cpp).
//
// A top folder (a package's folder, say) is opened once, as the user has
// it: a link there is followed and stays usable. A package held
// (held_package.h) opens its folders and files through its one way in. Humwell's own top folders
// (data, images, audio) are opened in Humwell's folder held, a link there
// followed only where no other user could have made it (OpenTopIn,
// humwell_tops.h). Every
// folder below is opened relative to the one above it without following a
// link (openat with O_NOFOLLOW), and every change is made relative to a
// held folder (mkdirat, renameat2, linkat, unlinkat ...). So another user
// who swaps a folder on the way for a link between a check and a change
// cannot send the change outside: what is held is the folder that was
// checked, wherever it has been moved since.
//
// Each change is first told to the change observer (change_observer.h),
// which can fail it; the change is then not made and its error is the
// answer.
//
// On Windows a held folder is an open directory handle; each entry below
// a top folder is opened relative to it with NtCreateFile and
// FILE_OPEN_REPARSE_POINT, so that a symbolic link or junction there is
// opened itself and taken for a link (never followed), and each change is
// made through handles (FileRenameInformation with the held target folder
// as RootDirectory, FileDispositionInformation, FileLinkInformation).

class HeldFolder;
class PackageAccess;
using HeldFolderPtr = std::shared_ptr<const HeldFolder>;

// The owner and group an entry the install makes is given (POSIX): the
// user's Humwell must go on writing into its own folder after an install
// run as root. kLeave leaves the one the system gave.
struct NewEntryOwner {
    static constexpr std::uint32_t kLeave = UINT32_MAX;
    std::uint32_t owner = kLeave, group = kLeave;
    bool Gives() const { return owner != kLeave || group != kLeave; }
};

// What a name in a held folder stands for, the name itself, never what a
// link leads to.
enum class EntryKind { Missing, Folder, File, Link, Other };

// Why a link (on Windows a reparse point) at one of Humwell's top folders
// is not followed: someone other than the installing user, root (on
// Windows Administrators and SYSTEM) could have put it there.
enum class TopLinkDistrust {
    None,           // followed: only the user or root could have made it
    LinkOwner,      // the link belongs to another user
    FolderOwner,    // Humwell's folder belongs to another user
    FolderWritable, // another user may make entries in Humwell's folder
};

class HeldFolder {
public:
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // A top folder, as the user has it (a link is followed). While an
    // install holds Humwell's top folders on this thread (humwell_tops.h),
    // a folder at or below one of them is reached through the one held
    // instead, never by its path again.
    // So, while a package is in use on this thread (held_package.h), is a
    // folder at or below the package's root, through the package held.
    static HeldFolderPtr OpenTop(const std::filesystem::path& folder, std::error_code& error);
    // A package's root `root`, opened through `access` (a link there is
    // followed, as the user has it): every folder opened below it shares
    // `access`, through which it is opened (held_package.h).
    static HeldFolderPtr OpenPackageRoot(const std::filesystem::path& root,
                                         std::shared_ptr<const PackageAccess> access,
                                         std::error_code& error);
    // Humwell's top folder `name` (data, images or audio) in Humwell's
    // folder `humwell`, opened relative to it without following a link. A
    // link there is followed only where no one but the user or root could
    // have made it (`distrust` says None; otherwise it says why and the
    // error is ELOOP). The folder is a top folder (Path() is its whole
    // path), and StillInPlace checks its own name in `humwell` too.
    static HeldFolderPtr OpenTopIn(const HeldFolderPtr& humwell, const std::filesystem::path& name,
                                   std::error_code& error, TopLinkDistrust& distrust);
    // The folder `name` in `parent`, which must be a real folder there: a
    // link gives ELOOP or ENOTDIR (as Linux says for a link to a folder),
    // anything else ENOTDIR. `shownAs` is the name it is
    // shown by in messages, if not its own (a new folder under its
    // temporary name is shown by its final name). `made`: the install made
    // it, and everything beneath it (Made()).
    static HeldFolderPtr OpenBelow(const HeldFolderPtr& parent, const std::filesystem::path& name,
                                   std::error_code& error,
                                   const std::filesystem::path& shownAs = {}, bool made = false);

    // The folder that holds `path`, held as a top folder, for the calls by
    // path (file_io.h): each then changes `path`'s own name relative to it.
    static HeldFolderPtr OpenParentOf(const std::filesystem::path& path, std::error_code& error);

    // The folder `relative` (folder names, none of them "..") below `top`,
    // each opened from the one above it as OpenBelow does: a link or a
    // missing folder on the way gives an error.
    static HeldFolderPtr OpenPathBelow(const HeldFolderPtr& top, const std::filesystem::path& relative,
                                       std::error_code& error);

    // Where it was when it was opened, built from the names on its way.
    std::filesystem::path Path() const;
    // The same with the names it is shown by, for messages.
    std::filesystem::path ShownPath() const;
    std::filesystem::path ShownPathOf(const std::filesystem::path& name) const
    {
        return ShownPath() / name;
    }
    // The open folder (a descriptor on POSIX, a HANDLE on Windows), for
    // the calls that need it.
    std::intptr_t Handle() const { return m_handle; }
    const HeldFolderPtr& Parent() const { return m_parent; }
    // Its name in its parent (a top folder's: its whole path).
    const std::filesystem::path& Name() const { return m_name; }
    // Whether it lies in a folder the install made, or is one: what is made
    // in it goes with that folder, needing no bookkeeping of its own.
    bool Made() const { return m_made; }
    // Folders held from the top down to this one.
    std::size_t Depth() const { return m_depth; }
    // How the package it lies in is read, for a folder of a package held
    // (held_package.h): every entry in it is opened through that. None
    // elsewhere.
    const PackageAccess* Package() const { return m_package.get(); }
    // Whether it is a folder of the package that an instance installing
    // with an administrator's rights reads as the user (on Windows:
    // fs/windows/package_reader_windows.h): a folder of a package held, or
    // one opened by path in it, and every folder opened below it. Each entry
    // in it is opened with the user's token. Always false elsewhere.
    bool ReadAsUser() const { return m_readAsUser || m_package; }
    // The top folder this one lies in (itself for a top folder).
    const HeldFolder& Top() const;
    // Whom an entry made here is given, where the installer runs as root on
    // POSIX (nothing elsewhere): the owner and group its top folder had when
    // it was held (Humwell's data, images or audio), so that what an
    // install as root makes is the folder owner's as his own Humwell's or
    // installer's would be; in a setgid folder the group stays the one the
    // system gives, the folder's own, as it does to every user. MakeFolder,
    // CopyLink, CopyFileContents and WriteNewFile (without an owner of its
    // own to keep) give each new entry away on its own descriptor as soon as
    // it is made, before it has its final name; one the system will not
    // give away fails the change, and nothing is given where the system gave
    // it that owner and group already (FAT, most FUSE file systems).
    const NewEntryOwner& OwnerOfNew() const { return m_ownerOfNew; }

    // Whether each folder from this one up to its top folder still has the
    // name in its parent that it was opened by (none was moved away, or
    // swapped for a link, since); for a top folder opened by OpenTopIn, its
    // name in Humwell's folder too (the very link followed, still leading
    // to it, where it was one).
    bool StillInPlace() const;

    // Looks at `name` without following it; `size` gets a file's size.
    EntryKind KindOf(const std::filesystem::path& name, std::error_code& error,
                     std::uint64_t* size = nullptr) const;

    // The changes. Each names itself to the change observer first.
    std::error_code MakeFolder(const char* change, const std::filesystem::path& name) const;
    // Renames `from` here to `to` in `into`, which must not exist: an
    // entry that is there gives std::errc::file_exists and is left as it
    // is. One atomic step where the file system has it (renameat2's
    // RENAME_NOREPLACE, Windows' FileRenameInformation without
    // ReplaceIfExists); elsewhere a check, then the rename, which the
    // install lock keeps other installers out of.
    std::error_code RenameNoReplace(const char* change, const std::filesystem::path& from,
                                    const HeldFolder& into, const std::filesystem::path& to) const;
    // Renames `from` here to `to` in `into`, replacing `to` in one step.
    std::error_code RenameOver(const char* change, const std::filesystem::path& from,
                               const HeldFolder& into, const std::filesystem::path& to) const;
    // Removes `name` with everything beneath it, walked by descriptors and
    // never through a link (a link is removed itself). Missing is no error.
    std::error_code RemoveTree(const char* change, const std::filesystem::path& name) const;
    // Makes `to` here, which must not exist yet (std::errc::file_exists), a
    // link like `link` in `from`: the same target, never followed. On
    // Windows the reparse point is copied as it is. On failure nothing
    // remains at `to`.
    std::error_code CopyLink(const char* change, const HeldFolder& from,
                             const std::filesystem::path& link,
                             const std::filesystem::path& to) const;
    // Puts `staged` here in the place of `target` with one atomic rename, so
    // that `target` holds its old or its new content at every instant. The
    // old content stays reachable under `kept` (a new name here): a second
    // link to the old file, or, on a file system without links, a copy that
    // is given that name only once it is whole and on the disk (a link is
    // copied as a link). `keptOld` says whether there was an old file.
    std::error_code ReplaceKeepingOld(const std::filesystem::path& staged,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& kept, bool& keptOld) const;
    // Writes `bytes` to the new file `to` here (std::errc::file_exists if it
    // is there already), flushed to the disk before it returns, and removed
    // again on a failure; with the permissions (and, as root, the owner and
    // group) of the file `like` was read from (ReadPlainFileAt), never of a
    // link; 0644, and the owner OwnerOfNew gives, where they are not known.
    // A refusal to give it its owner fails the write. On Windows the file
    // gets the folder's inherited rights.
    std::error_code WriteNewFile(const char* change, const std::filesystem::path& to,
                                 std::string_view bytes, const FileOwnership& like) const;
    // Gives the file `name` here, which must still be the very file
    // `expected` (FileIoError::NotTheFileRead otherwise, NotAPlainFile for
    // anything but a plain file, a link is not followed), the content
    // `bytes` in place of its own, and the permissions (and, as root, the
    // owner and group) `like` as WriteNewFile does; flushed to the disk
    // before it returns. Its identity stays: a journal that recorded it
    // still names it.
    std::error_code RewriteFile(const char* change, const std::filesystem::path& name,
                                const FileIdentity& expected, std::string_view bytes,
                                const FileOwnership& like) const;
    // Flushes this folder's entries to the disk.
    std::error_code Flush() const;

    // Calls `each` with every name in the folder (not "." and "..") and its
    // kind, until it returns false.
    std::error_code List(
        const std::function<bool(const std::filesystem::path&, EntryKind)>& each) const;

private:
    HeldFolder() = default;
    // The platform's OpenTop, by the path itself.
    static HeldFolderPtr OpenTopByPath(const std::filesystem::path& folder,
                                       std::error_code& error);
    // For a top folder opened by OpenTopIn: whether its name in Humwell's
    // folder still stands for it.
    bool TopStillNamed() const;
    // What OwnerOfNew gives: `owner` and `topGroup`, its top folder's, but
    // where this folder `keepsItsGroup` (setgid), the group the system gives.
    void GiveNewEntriesTo(std::uint32_t owner, std::uint32_t topGroup, bool keepsItsGroup);
    std::intptr_t m_handle = -1;
    HeldFolderPtr m_parent;
    std::filesystem::path m_name;      // the whole path for a top folder
    std::filesystem::path m_shownName; // empty: shown as m_name
    std::size_t m_depth = 1;
    bool m_made = false;
    std::shared_ptr<const PackageAccess> m_package; // a package's folder: how it is opened
    bool m_readAsUser = false;
    NewEntryOwner m_ownerOfNew;
    std::uint32_t m_topGroup = NewEntryOwner::kLeave; // for the folders below
    // A top folder opened by OpenTopIn: Humwell's folder, its name there,
    // and whether that name is a link followed, with the link's identity.
    HeldFolderPtr m_holder;
    std::filesystem::path m_nameInHolder;
    bool m_throughLink = false;
    std::uint64_t m_linkVolume = 0, m_linkFile = 0;
};

// CopyFileContents (file_io.h) of `fromName` in `from` to the new file
// `toName` in `to`, told to the change observer as `change`, and each piece
// as "copy piece". The source is opened without following a link and
// without waiting (a pipe put in its place fails the copy, as anything but
// a regular file does). From a package's folder it is opened through the
// package (held_package.h), and must be a file the room check measured, of
// the size measured (FileIoError::SourceChanged otherwise, before any byte
// is copied).
std::error_code CopyFileContents(const HeldFolder& from, const std::filesystem::path& fromName,
                                 const HeldFolder& to, const std::filesystem::path& toName,
                                 const char* change, const ByteCounter& onPiece, FlushKind kind,
                                 FlushPlan* plan = nullptr);

// The deepest any walk of a tree goes (the checks', the measure's), one
// level past which it stops: a tree deeper than this is refused before any
// change however much deeper it goes, and the copy, which goes down by
// calls of its own, never meets one. Far deeper than any path Windows or
// Humwell could use.
inline constexpr std::size_t kDeepestTreeWalked = 4096;

// Raises the number of files this process may hold open to the most the
// system allows it, and returns how many folders deep a tree may be for an
// install to hold every folder on its way open while it copies it: never
// more than kDeepestTreeWalked.
std::size_t DeepestTreeToHold();
