#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "install/file_identity.h"
#include "install/writeback_ahead.h"

// The few file operations that need each system's own calls (POSIX in
// file_io_posix.cpp, Win32 in file_io_windows.cpp): exclusive creation (so
// that an existing file is never truncated), the fastest way each has to copy
// a file's contents (copy_file_range on Linux), atomic replacement, flushing
// to the disk and the lock between installers.

// Called after each piece of a copy with the number of bytes in that piece.
// Returning false stops the copy.
using ByteCounter = std::function<bool(std::uint64_t)>;

// The failures of this module that the system has no code for.
enum class FileIoError {
    // A copy's source changed its size or modification time while it was
    // copied: the copy matches neither version.
    SourceChanged = 1,
    // What is at the name of a file the installer keeps for itself (its
    // journal) is not such a file: not a plain file, a file with other
    // names (hard links) too, or one larger than the installer writes.
    NotAPlainFile = 2,
    OtherNames = 3,
    TooLarge = 4,
    // The file at a name is no longer the one read from it before.
    NotTheFileRead = 5,
};
const std::error_category& FileIoCategory();
std::error_code make_error_code(FileIoError error);
namespace std {
template <>
struct is_error_code_enum<FileIoError> : true_type {};
} // namespace std

// How what is written to one file system is made durable, by its type.
enum class FlushKind {
    // tmpfs and ramfs: nothing there outlives the power, nothing to flush.
    None,
    // The local block file systems (ext2/3/4, xfs, btrfs, f2fs), whose
    // `syncfs` the kernel passes to the storage: one flush of the file
    // system makes everything written there durable.
    WholeFileSystem,
    // Every other one (FUSE such as ntfs-3g, exfat-fuse, sshfs or bindfs;
    // NFS, CIFS, overlayfs, a type not known here) may take a `syncfs`
    // without passing it on: each new file and each changed folder is
    // flushed by its own `fsync`.
    EachFileAndFolder,
};

// What an install changed, made durable with the fewest flushes each file
// system allows: the install says which folders it changed and hands the
// plan to each copy; MakeDurable then does what each file system needs.
// On `WholeFileSystem` that is one `syncfs` for thousands of files; on
// `EachFileAndFolder` each copy is flushed by the thread that wrote it as
// it ends, and MakeDurable flushes each changed folder. A file system's
// kind is asked once per device for the plan's life only: a device id can
// come back for the next file system mounted. Under the Windows port each
// file is flushed as it is written and a folder cannot be flushed without
// an administrator's rights, so a plan has nothing to do there.
// A copy on a copy thread may use the plan while the install's thread
// notes changes. From the first copy made with the plan on a
// `WholeFileSystem` until the first MakeDurable, the writes of the small
// files copied there are started in the background (writeback_ahead.h).
class HeldFolder;
class FlushPlan {
public:
    FlushPlan() = default;
    ~FlushPlan();
    FlushPlan(const FlushPlan&) = delete;
    FlushPlan& operator=(const FlushPlan&) = delete;
    // A folder whose entries were made, renamed or removed.
    void FolderChanged(const std::filesystem::path& folder);
    // A folder made: its entry in its parent, and its own entries.
    void FolderMade(const std::filesystem::path& folder);
    // The same of held folders (held_folder.h): on a file system flushed
    // whole, only the file system is kept (one descriptor of each), so
    // that no path is built or kept for each folder of a deep tree.
    void FolderChanged(const HeldFolder& folder);
    void FolderMade(const HeldFolder& folder);
    // Every change noted so far, and every copy made with this plan, is
    // durable once this returns without an error. A noted folder that is
    // gone again needs nothing: its removal is a change of its parent.
    std::error_code MakeDurable();

    // Called before a copy writes a new file, with the new file or its
    // folder open as `handle` (a descriptor on POSIX): the kind of its file
    // system, whose writes are started in the background from now on where
    // its `syncfs` is trusted. Where the kind is EachFileAndFolder the copy
    // flushes its file itself as it ends.
    FlushKind KindForNewFiles(std::intptr_t handle, std::error_code& error);
    // Called as a copy of a small file ends, which leaves its writes to the
    // background (writeback_ahead.h). Any thread.
    void SmallFileWritten() { m_writebackAhead.SmallFilesWritten(); }

    // Makes every plan take each file system for `kind`, or (nullopt) for
    // what its type says again: for tests that must see one kind of flush
    // wherever they run.
    static void SetKindForTests(std::optional<FlushKind> kind);

private:
    FlushKind KindOfDevice(std::uint64_t device, std::intptr_t handle, std::error_code& error);

    std::mutex m_mutex; // for m_kinds, which the copy threads read too
    std::map<std::uint64_t, FlushKind> m_kinds;
    WritebackAhead m_writebackAhead;
    std::set<std::filesystem::path> m_changedFolders;
    std::filesystem::path m_lastChanged; // the last folder noted, the likeliest next one
    // A folder held open on each file system flushed whole that a held
    // folder changed, for its syncfs.
    std::map<std::uint64_t, std::intptr_t> m_wholeFileSystems;
};

// Copies the regular file `from` to `to`, which is created and must not
// exist yet: an existing `to` gives std::errc::file_exists and is left
// alone. The new file gets the source's permissions (less the umask). On
// any other failure `to` is removed again, so no partial file remains. A
// copy that `onPiece` stopped gives std::errc::operation_canceled. A source
// whose size or modification time changed while it was copied (or that gave
// fewer bytes than its size) gives FileIoError::SourceChanged. With a
// `plan`, the copy is durable by the plan's next MakeDurable. On Linux
// the disk writes of a file of 1 MiB or more start while it is copied, and a
// large file leaves little of itself in the page cache.
std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece, FlushPlan* plan = nullptr);

// Writes `bytes` to the new file `to` (std::errc::file_exists if it is
// there already) with the permissions of `permissionsOf`, and flushes it to
// the disk before returning. On failure `to` is removed again.
std::error_code WriteNewFile(const std::filesystem::path& to, std::string_view bytes,
                             const std::filesystem::path& permissionsOf);

// Puts `staged` in the place of `target` with one atomic rename, so that
// `target` holds its old or its new content at every instant. The old
// content stays reachable under `kept` (a new name in the same folder): a
// second link to the old file, or, on a file system without links, a copy
// that is given that name only once it is whole and on the disk (a link is
// copied as a link). `keptOld` says whether there was an old file.
std::error_code ReplaceKeepingOld(const std::filesystem::path& staged,
                                  const std::filesystem::path& target,
                                  const std::filesystem::path& kept, bool& keptOld);

// Renames `from` to `to` in one atomic step, replacing `to` if it exists.
std::error_code RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, which must not exist: an entry that is there
// gives std::errc::file_exists and is left as it is. One atomic step where
// the file system has it (renameat2's RENAME_NOREPLACE, Windows'
// FileRenameInformation without ReplaceIfExists); elsewhere a check, then the rename, which the
// install lock keeps other installers out of.
std::error_code RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The identity (file_identity.h) of `name` in the held folder `folder`
// (held_folder.h), never following a link.
class HeldFolder;
std::error_code IdentityAt(const HeldFolder& folder, const std::filesystem::path& name,
                           FileIdentity& identity);

// Flushes a file's content to the disk (it must be a regular file).
std::error_code FlushFile(const std::filesystem::path& file);
// Flushes a folder's entries to the disk: names made, renamed or removed.
std::error_code FlushFolder(const std::filesystem::path& folder);

// Whether `path` is itself a link, without following it: a symbolic link on
// POSIX; on Windows a reparse point that stands for another name (a
// symbolic link or a junction) or whose kind cannot be told. libstdc++'s
// std::filesystem on Windows takes neither for a link and follows them.
bool IsLink(const std::filesystem::path& path, std::error_code& error);

// Makes `to`, which must not exist yet (std::errc::file_exists), a link
// like `link`: the same target, never followed. On Windows the reparse point
// is copied as it is. On failure nothing remains at `to`.
std::error_code CopyLink(const std::filesystem::path& link, const std::filesystem::path& to);

// Removes `path` with everything beneath it, read-only files too; a link is
// removed itself, and what it leads to is left alone. A missing `path` is no
// error.
std::error_code RemoveTree(const std::filesystem::path& path);

// A file that grows by appending only, each append flushed on request.
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
    // Creates the file, which must not exist yet.
    std::error_code Create(const std::filesystem::path& file);
    // Opens an existing file to append to it after its first `size` bytes;
    // whatever follows them is cut off first. The file must be the plain
    // file of one name whose identity is `expected` (the one read before,
    // ReadOwnFile): a link is not followed, and anything else at the name
    // (FileIoError::NotTheFileRead, NotAPlainFile, OtherNames) is left as
    // it is.
    std::error_code OpenAfter(const std::filesystem::path& file, std::uint64_t size,
                              const FileIdentity& expected);
    std::error_code Append(std::string_view bytes);
    // The content appended so far reaches the disk.
    std::error_code Flush();
    void Close();
    // The file's identity, once it is open.
    const FileIdentity& Identity() const { return m_identity; }
private:
    std::intptr_t m_handle = -1;
    FileIdentity m_identity;
};

// An advisory lock on a folder that only installers ask for, held until
// the object is destroyed. It is bound to the folder itself, not to its
// name, and the system drops it when the process ends however it ends.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Tries once, without waiting; `acquired` says whether it is held now.
    std::error_code TryAcquire(const std::filesystem::path& folder, bool& acquired);
private:
    std::intptr_t m_handle = -1;
    bool m_held = false;
};

// The whole file, byte for byte; nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// The whole of a file the installer keeps for itself (its journal), and its
// identity, read only where it is what the installer makes: a plain file of
// one name of at most `largest` bytes. It is opened without following a
// link (std::errc::too_many_symbolic_link_levels), without waiting for a
// FIFO's writer, and checked and read through the same handle, so that
// nothing put at its name since is read: anything else gives
// FileIoError::NotAPlainFile, OtherNames or TooLarge. A missing file gives
// std::errc::no_such_file_or_directory.
std::error_code ReadOwnFile(const std::filesystem::path& file, std::uint64_t largest,
                            std::string& bytes, FileIdentity& identity);
