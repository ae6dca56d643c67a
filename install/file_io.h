#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The few file operations that need the platform's own calls: exclusive
// creation (so that an existing file is never truncated), the fastest way
// the platform has to copy a file's contents, atomic replacement, flushing
// to the disk and the lock between installers.

// Called after each piece of a copy with the number of bytes in that piece.
// Returning false stops the copy.
using ByteCounter = std::function<bool(std::uint64_t)>;

// Copies the regular file `from` to `to`, which is created and must not
// exist yet: an existing `to` gives std::errc::file_exists and is left
// alone. The new file gets the source's permissions (less the umask). On
// any other failure `to` is removed again, so no partial file remains. A
// copy that `onPiece` stopped gives std::errc::operation_canceled. On Linux
// the disk writes of a file of 1 MiB or more start while it is copied, and a
// large file leaves little of itself in the page cache; the file is durable
// only after a flush all the same.
std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece);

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

// Flushes a file's content to the disk (it must be a regular file).
std::error_code FlushFile(const std::filesystem::path& file);
// Flushes a folder's entries to the disk: names made, renamed or removed.
std::error_code FlushFolder(const std::filesystem::path& folder);
// Flushes everything written so far to each file system that holds one of
// `paths` (once each), including every file and folder made there: one
// flush of the file system costs far less than one per file when there are
// thousands. Under the Windows port each file is flushed as
// CopyFileContents finishes it, so this has nothing left to do.
std::error_code FlushFileSystems(const std::vector<std::filesystem::path>& paths);

// Whether `path` is itself a link, without following it: a symbolic link on
// POSIX; on Windows a reparse point that stands for another name (a
// symbolic link or a junction) or whose kind cannot be told. The compiler's
// library on Windows takes neither for a link and follows them.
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
    // whatever follows them is cut off first.
    std::error_code OpenAfter(const std::filesystem::path& file, std::uint64_t size);
    std::error_code Append(std::string_view bytes);
    // The content appended so far reaches the disk.
    std::error_code Flush();
    void Close();
private:
    std::intptr_t m_handle = -1;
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

// The folder that holds the running executable, as a full path.
std::filesystem::path ExecutableDirectory();
