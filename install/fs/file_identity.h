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
// holds what a reused number does not keep, all that the file system
// gives of it:
// - the birth time (statx's STATX_BTIME). Taken from a coarse clock, it
//   can be the same for two entries made within one tick;
// - the inode's generation (FS_IOC_GETVERSION), which ext4 draws at random
//   for each inode it hands out; asked of regular files and folders only,
//   which can be opened without following or waiting;
// - on Windows, the file system itself, where its ids are never handed
//   out as they were: NTFS puts a sequence number, counted up at each reuse
//   of a file record, in the high bits of its 64-bit file index, and ReFS
//   does not reuse its 128-bit ids. The creation time is no proof there:
//   Windows gives a file made under a name removed seconds before the
//   removed one's creation time ("tunneling").
// Where there is none of these (FUSE, FAT and exFAT, an entry that cannot
// be opened to ask), the identity is not provable: it still tells two
// entries apart, but never proves that an entry is the one recorded.
enum class IdentityProof : std::uint8_t {
    BirthTime = 1,    // statx's stx_btime, seconds and nanoseconds
    Generation = 2,   // the inode's generation (FS_IOC_GETVERSION)
    UnreusedFileId = 4, // Windows' file id, on NTFS or ReFS
};

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;     // the inode, or the low half of Windows' file id
    std::uint64_t fileHigh = 0; // the high half of a 128-bit file id (ReFS)
    std::uint8_t proofs = 0;    // the IdentityProof bits of what is known
    std::uint64_t stamp = 0;         // the birth time's seconds
    std::uint32_t stampFraction = 0; // the birth time's nanoseconds
    std::uint32_t generation = 0;

    bool Has(IdentityProof proof) const { return (proofs & static_cast<std::uint8_t>(proof)) != 0; }
    void Add(IdentityProof proof) { proofs |= static_cast<std::uint8_t>(proof); }
    // Whether a match proves the entry the recorded one.
    bool Provable() const { return proofs != 0; }
    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file && fileHigh == other.fileHigh
            && proofs == other.proofs && stamp == other.stamp
            && stampFraction == other.stampFraction && generation == other.generation;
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
