#pragma once

#include <cstddef>
#include <cstdint>

// The room an install takes on one file system beyond what is there
// already, counted as the file system allocates it, without asking the
// system anything: the checks tell it what the install will make and what it
// will replace, and compare the sum with what is free.
//
// What is on the disk already costs nothing: a file the package does not
// touch stays as it is, and the old version of a file the install replaces
// stays until the install is on the disk, then goes. While it stays, a
// second name for the same file (a hard link) keeps it for nothing; a copy,
// where the file system makes no links, costs its size again.

// How a file system allocates room.
struct Allocation {
    std::uint64_t blockBytes = 4096; // a file's content takes whole blocks of it
    // A replaced file's old version is kept by a hard link (ReplaceKeepingOld,
    // fs/held_folder.h), which takes no block; where false, by a copy.
    bool keepsOldByLink = true;
    // What each new entry takes besides its blocks and its name: nothing
    // where the file system made its inodes when it was made (ext2/3/4, FAT,
    // exFAT), an MFT record on NTFS, an inode or b-tree items elsewhere.
    std::uint64_t entryBytes = 0;
};

// The room one name takes in a folder's listing, on the file systems that
// take the most for it: ext4 (8 bytes and the name in 4-byte units), FAT and
// exFAT (32 bytes and 32 for each 13 characters of a long name), NTFS (an
// index entry with the name in UTF-16).
std::uint64_t NameRoom(std::size_t nameBytes);

// The longest of the installer's temporary names (`.humwell-install-<16
// hex digits>-old-<n>-copy`, format/temporary_names.h), which stands beside
// a final name in a folder until the install ends.
constexpr std::size_t kLongestTemporaryName = 64;

// A journal record's bytes besides its path: the frame, the entry's number
// and its identity (commit/journal_record.h).
constexpr std::uint64_t kJournalEntryBytes = 128;

class RoomCount {
public:
    explicit RoomCount(const Allocation& allocation) : m_allocation(allocation) {}

    const Allocation& AllocationCounted() const { return m_allocation; }

    // A file of `bytes` the install writes: a new one, or a replaced one's new
    // content. Its blocks, and for a large one those the file system needs
    // to find them (extents, indirect blocks).
    void AddFile(std::uint64_t bytes);
    // A symbolic link whose target is `targetBytes` long: in its inode where
    // that is short, in a block of its own otherwise.
    void AddLink(std::uint64_t targetBytes);
    // The old version of a replaced file of `bytes` (a link: its target's
    // length, `isLink`), kept until the install is on the disk: nothing by a
    // hard link, its own blocks by a copy (also where the file system links
    // but this file is kept by a copy, `byCopy`: a read-only file on Windows).
    void KeepOld(std::uint64_t bytes, bool isLink = false, bool byCopy = false);
    // A folder the install makes (`made`) or adds names to, with the room
    // of the names it adds (NameRoom, the temporary ones included): a block
    // for the folder itself (in an existing one, for its last block's slack
    // and an index block), and a block for each block's worth of names,
    // less what a name may leave unused at a block's end.
    void AddFolderNames(std::uint64_t nameRoom, bool made);

    // What `other`, counted on the same file system, adds.
    void Add(const RoomCount& other);

    // The whole room, in bytes: whole blocks, and the entries' own room
    // rounded up to blocks.
    std::uint64_t Bytes() const;
    std::uint64_t Blocks() const { return m_blocks; }
    std::uint64_t Entries() const { return m_entries; }

private:
    std::uint64_t BlocksFor(std::uint64_t bytes) const;

    Allocation m_allocation;
    std::uint64_t m_blocks = 0;
    std::uint64_t m_entries = 0; // each made entry, for Allocation::entryBytes
};
