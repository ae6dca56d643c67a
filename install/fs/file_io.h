#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "install/fs/file_identity.h"
#include "install/fs/file_io_error.h"

class FlushPlan;

// The file operations by path that need each system's own calls (POSIX in
// posix/file_io_posix.cpp, Win32 in windows/file_io_windows.cpp): exclusive
// creation (so that an existing file is never truncated), the fastest way
// each has to copy a file's contents (copy_file_range on Linux), atomic
// replacement, links and flushing to the disk. The same relative to held
// folders is in held_folder.h; the flush plan in flush_plan.h, the files the
// installer keeps for itself in own_file.h, the lock between installers in
// folder_lock.h.

// Called after each piece of a copy with the number of bytes in that piece.
// Returning false stops the copy.
using ByteCounter = std::function<bool(std::uint64_t)>;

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

// Files read whole (Humwell's list, the package description) are read by
// ReadPlainFileAt (own_file.h): never through a link, never waiting on a
// FIFO, never more than their limit.

