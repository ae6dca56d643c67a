#pragma once

// The files the installer keeps for itself (its journal): read only where
// they are what the installer makes, and grown by appending only; and the
// files it reads whole in Humwell's folder and the package (the list, the
// description), read the same way.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "install/fs/file_identity.h"
#include "install/fs/file_io_error.h"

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

// Whom a file read whole belonged to and what it allowed, as its open
// handle said (POSIX only: on Windows nothing is known and a new file gets
// the folder's inherited rights).
struct FileOwnership {
    bool known = false;
    std::uint32_t mode = 0; // the permission bits, 07777
    std::uint32_t owner = 0, group = 0;
};

// When a file read whole was last written, and its size, as its open handle
// said: what tells, with its identity and its bytes, whether the file was
// changed since it was read.
struct FileStamp {
    std::uint64_t size = 0;
    // The modification time in the system's finest unit: nanoseconds on
    // POSIX, 100 ns on Windows.
    std::int64_t modified = 0;
    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modified == other.modified;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The whole of the file `name` in the held folder `folder` (Humwell's list,
// the package's description), read the way ReadOwnFile reads the journal:
// opened relative to the folder without following a link
// (std::errc::too_many_symbolic_link_levels) and without waiting for a
// FIFO's writer, checked and read through the same handle, at most
// `largest` bytes (FileIoError::TooLarge, also for a file that grows past it
// while it is read); anything but a plain file (a FIFO, a device, a folder)
// gives FileIoError::NotAPlainFile. Unlike the journal it may have other
// names. `identity`, `ownership` and `stamp` get the file's as it was read.
class HeldFolder;
std::error_code ReadPlainFileAt(const HeldFolder& folder, const std::filesystem::path& name,
                                std::uint64_t largest, std::string& bytes,
                                FileIdentity& identity, FileOwnership* ownership = nullptr,
                                FileStamp* stamp = nullptr);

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
