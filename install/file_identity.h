#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

// Which file system entry a name stands for, the name itself, never what a
// link leads to. The same entry keeps it across renames, so that an entry
// an install made can be told from another under the same name later.
//
// The device and inode (volume serial and file id on Windows) alone do not
// tell: a file system hands a freed inode to the next entry made, at once
// on ext4, so that a folder the user makes where an install's folder was
// removed can carry the removed one's number. An identity therefore also
// holds what a reused number does not keep: the entry's birth time where
// the file system gives one (statx's STATX_BTIME on Linux, the creation
// time on Windows), else the inode's generation (FS_IOC_GETVERSION), which
// the file system draws anew for each inode it hands out. Where there is
// neither (FUSE, FAT and exFAT, an entry that cannot be opened to ask),
// the identity is not provable: it still tells two entries apart, but
// never proves that an entry is the one recorded.
enum class IdentityProof : std::uint8_t {
    None = 0,         // nothing beyond the numbers
    BirthTime = 1,    // statx's stx_btime, seconds and nanoseconds
    Generation = 2,   // the inode's generation (FS_IOC_GETVERSION)
    CreationTime = 3, // Windows' creation time, in 100 ns units
};

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;     // the inode, or the low half of Windows' file id
    std::uint64_t fileHigh = 0; // the high half of a 128-bit file id (ReFS)
    IdentityProof proof = IdentityProof::None;
    std::uint64_t stamp = 0;         // the birth time's seconds, the generation, the creation time
    std::uint32_t stampFraction = 0; // the birth time's nanoseconds

    // Whether a match proves the entry the recorded one.
    bool Provable() const { return proof != IdentityProof::None; }
    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file && fileHigh == other.fileHigh
            && proof == other.proof && stamp == other.stamp && stampFraction == other.stampFraction;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the entry `path`; a missing entry gives
// std::errc::no_such_file_or_directory.
std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity);

// The identity of the entry `name` in the open folder `folder` (a
// descriptor on POSIX, a HANDLE on Windows), the entry itself, never what
// a link leads to.
std::error_code IdentityAt(std::intptr_t folder, const std::filesystem::path& name,
                           FileIdentity& identity);

// The identity of an open file or folder (a descriptor on POSIX, a HANDLE
// on Windows).
std::error_code IdentityOfOpen(std::intptr_t handle, FileIdentity& identity);
