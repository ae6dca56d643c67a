#include "install/checks/room_count.h"

#include <algorithm>

namespace {

std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// The longest name a listing may leave unused at a block's end, as no name
// is split between blocks on ext4 (264 bytes) and FAT's longest takes 672.
constexpr std::uint64_t kLongestNameRoom = 680;

} // namespace

std::uint64_t NameRoom(std::size_t nameBytes)
{
    const std::uint64_t length = nameBytes;
    const std::uint64_t ext4 = 8 + RoundUp(length, 4);
    const std::uint64_t fat = 32 * (1 + (length + 12) / 13);
    const std::uint64_t ntfs = RoundUp(82 + 2 * length, 8);
    return std::max({ext4, fat, ntfs});
}

std::uint64_t RoomCount::BlocksFor(std::uint64_t bytes) const
{
    const std::uint64_t block = std::max<std::uint64_t>(m_allocation.blockBytes, 1);
    return (bytes + block - 1) / block;
}

void RoomCount::AddFile(std::uint64_t bytes)
{
    const std::uint64_t blocks = BlocksFor(bytes);
    // An inode holds the places of four runs of blocks (ext4's extents; ext2
    // and ext3 hold twelve blocks); beyond, the file system needs blocks to
    // hold them: one for each 128 data blocks is more than ext2 with 1 KiB
    // blocks (one for each 256, and a second level) or a fragmented ext4
    // (340 runs a block) takes.
    const std::uint64_t places = blocks > 4 ? blocks / 128 + 1 : 0;
    m_blocks += blocks + places;
    ++m_entries;
}

void RoomCount::AddLink(std::uint64_t targetBytes)
{
    // ext4 holds a target shorter than 60 bytes in the inode itself.
    if (targetBytes >= 60)
        m_blocks += BlocksFor(targetBytes);
    ++m_entries;
}

void RoomCount::KeepOld(std::uint64_t bytes, bool isLink, bool byCopy)
{
    if (m_allocation.keepsOldByLink && !byCopy)
        return; // a second name for the same file
    if (isLink)
        AddLink(bytes);
    else
        AddFile(bytes);
}

void RoomCount::AddFolderNames(std::uint64_t nameRoom, bool made)
{
    const std::uint64_t block = std::max<std::uint64_t>(m_allocation.blockBytes, 1);
    const std::uint64_t usable = block - std::min(block / 2, kLongestNameRoom);
    m_blocks += 1 + (nameRoom + usable - 1) / usable;
    if (made)
        ++m_entries;
}

void RoomCount::Add(const RoomCount& other)
{
    m_blocks += other.m_blocks;
    m_entries += other.m_entries;
}

std::uint64_t RoomCount::Bytes() const
{
    const std::uint64_t block = std::max<std::uint64_t>(m_allocation.blockBytes, 1);
    return m_blocks * block + RoundUp(m_entries * m_allocation.entryBytes, block);
}
