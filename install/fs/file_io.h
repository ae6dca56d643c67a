#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "install/fs/file_identity.h"
#include "install/fs/file_io_error.h"

class FlushPlan;

// The file operations by path that need each system's own calls (POSIX in
// posix/file_io_posix.cpp, Win32 in windows/file_io_windows.cpp): exclusive
// creation (so that an existing file is never truncated), the fastest way
// each has to copy a file's contents (copy_file_range on Linux), flushing a
// folder to the disk and removing a tree. Renames, replacement, links and
// new files, relative to held folders, are in held_folder.h; the flush plan in flush_plan.h, the files the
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

// The identity (file_identity.h) of `name` in the held folder `folder`
// (held_folder.h), never following a link.
class HeldFolder;
std::error_code IdentityAt(const HeldFolder& folder, const std::filesystem::path& name,
                           FileIdentity& identity);

// Flushes a folder's entries to the disk: names made, renamed or removed.
std::error_code FlushFolder(const std::filesystem::path& folder);

// Whether `path` is itself a link, without following it: a symbolic link on
// POSIX; on Windows a reparse point that stands for another name (a
// symbolic link or a junction) or whose kind cannot be told. libstdc++'s
// std::filesystem on Windows takes neither for a link and follows them.
bool IsLink(const std::filesystem::path& path, std::error_code& error);

// Removes `path` with everything beneath it, read-only files too; a link is
// removed itself, and what it leads to is left alone. A missing `path` is no
// error.
std::error_code RemoveTree(const std::filesystem::path& path);

// Files read whole (Humwell's list, the package description) are read by
// ReadPlainFileAt (own_file.h): never through a link, never waiting on a
// FIFO, never more than their limit.

