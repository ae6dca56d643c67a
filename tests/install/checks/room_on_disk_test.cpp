// The room check against a real file system of a known size: an ext4 image
// of its own, mounted through a loop device (root only), whose free space a
// filler file outside Humwell's folder sets to the block.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "install/checks/install_checks.h"
#include "install/format/descriptor_list.h"
#include "install/install_ambience.h"
#include "install/names/display_name.h"
#include "tests/install/mounted_image.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

constexpr std::uint64_t kBlock = 4096;

struct FreeSpace {
    std::uint64_t available = 0; // f_bavail
    std::uint64_t free = 0;      // f_bfree, root's reserve included
};

FreeSpace FreeOn(const fs::path& disk)
{
    ::sync();
    struct statvfs status {};
    EXPECT_EQ(::statvfs(disk.c_str(), &status), 0);
    return {std::uint64_t(status.f_bavail) * status.f_frsize,
            std::uint64_t(status.f_bfree) * status.f_frsize};
}

// Makes what the file system holding `disk` has free to a process that is
// not privileged exactly `bytes`, by the size of a file beside Humwell's
// folder (its own blocks for its places are met by trying again).
bool SetFreeTo(const fs::path& disk, std::uint64_t bytes)
{
    const std::string filler = (disk / "filler").native();
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool set = false;
    for (int tries = 0; tries < 20 && !set; ++tries) {
        const std::uint64_t available = FreeOn(disk).available;
        struct stat status {};
        ::fstat(fd, &status);
        const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
        if (available == bytes)
            set = true;
        else if (available > bytes)
            ::posix_fallocate(fd, 0, static_cast<off_t>(size + (available - bytes)));
        else if (size >= bytes - available)
            ::ftruncate(fd, static_cast<off_t>(size - (bytes - available)));
        else
            break;
        ::fsync(fd);
    }
    ::close(fd);
    return set;
}

// An ext4 file system of 32 MiB with 4 KiB blocks (`reservePercent` of it
// kept for root), mounted under the fixture's root with Humwell's folder
// copied onto it.
class SmallDisk {
public:
    SmallDisk(const InstallFixture& f, int reservePercent)
        : humwell(f.root / "disk" / "humwell"), m_image(f.root / "disk.img"),
          m_disk(f.root / "disk")
    {
        fs::create_directories(m_disk);
        m_made = Shell("truncate -s 32M " + ShellQuoted(m_image) + " && mkfs.ext4 -q -F -b 4096 -m "
                       + std::to_string(reservePercent) + " " + ShellQuoted(m_image))
            == 0;
        if (m_made)
            m_mounted = std::make_unique<test::Mounted>(
                "mount -o loop " + ShellQuoted(m_image) + " " + ShellQuoted(m_disk), m_disk);
        if (Ready())
            fs::copy(f.humwell, humwell, fs::copy_options::recursive);
    }
    bool Ready() const { return m_mounted && m_mounted->ok(); }
    const fs::path& Disk() const { return m_disk; }

    const fs::path humwell;

private:
    fs::path m_image, m_disk;
    bool m_made = false;
    std::unique_ptr<test::Mounted> m_mounted;
};

std::string MissingForSmallDisks()
{
    return MissingForMounts({"mkfs.ext4", "mount", "umount", "losetup", "truncate"},
                            {"/dev/loop-control"});
}

// What the room check finds the install of `package` into `humwell` needs
// on the disk that holds it, and tells free there.
RoomOnFileSystem RoomFor(const fs::path& package, const fs::path& humwell)
{
    PackageDescription description;
    InstallPaths paths;
    EXPECT_FALSE(CheckAndLocate(package, humwell, description, paths));
    std::uint64_t totalBytes = 0;
    CopiedTreeSize audio;
    std::vector<RoomOnFileSystem> rooms;
    CheckRoom(paths, DescriptorEntry(description).size(), totalBytes, audio, &rooms);
    EXPECT_EQ(rooms.size(), 1u);
    return rooms.empty() ? RoomOnFileSystem{} : rooms.front();
}

// A reinstall whose files replace Humwell's with others of the same size
// needs room for the new content only: not for the files of the ambience's
// folder that it does not touch, nor for the old versions, which hard links
// keep. With less free than the ambience's folder holds, it goes through.
TEST(RoomOnDisk, AReinstallOfSameSizeFilesFitsBesideWhatItDoesNotTouch)
{
    if (const std::string missing = MissingForSmallDisks(); !missing.empty())
        GTEST_SKIP() << missing;
    InstallFixture f;
    WriteFile(f.package / "Rain" / "long.wav", std::string(1'000'000, 'l'));
    SmallDisk disk(f, 0);
    ASSERT_TRUE(disk.Ready());
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, disk.humwell).result, Result::Installed);
    }
    // 8 MB of Humwell's own in the ambience's folder, then 3 MB left free.
    WriteFile(disk.humwell / "audio" / "Rain" / "recorded.wav", std::string(8'000'000, 'r'));
    WriteFile(f.package / "Rain" / "drops.wav", "RIFF DROPS");
    WriteFile(f.package / "Rain" / "long.wav", std::string(1'000'000, 'L'));
    ASSERT_TRUE(SetFreeTo(disk.Disk(), 3'000'000 / kBlock * kBlock));

    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, disk.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    EXPECT_EQ(ReadFile(disk.humwell / "audio" / "Rain" / "drops.wav"), "RIFF DROPS");
    EXPECT_EQ(ReadFile(disk.humwell / "audio" / "Rain" / "long.wav"),
              std::string(1'000'000, 'L'));
    EXPECT_EQ(fs::file_size(disk.humwell / "audio" / "Rain" / "recorded.wav"), 8'000'000u);
}

// At the boundary the count draws, on a disk whose free space is set to the
// block: one block short is refused with the figures and changes nothing,
// the count itself goes through (so it never counts less than the install
// takes), and a disk that has the room only in root's reserve refuses even
// an install run as root.
TEST(RoomOnDisk, AnInstallIsRefusedOneBlockShortAndGoesThroughWithExactlyItsRoom)
{
    if (const std::string missing = MissingForSmallDisks(); !missing.empty())
        GTEST_SKIP() << missing;
    const struct {
        const char* what;
        int reservePercent;
        bool reinstall;       // over a first install of the package's older version
        bool oneBlockShort;   // free is the count less a block
    } cases[] = {
        {"one block short", 0, false, true},
        {"exactly the room", 0, false, false},
        {"a reinstall one block short", 0, true, true},
        {"a reinstall with exactly its room", 0, true, false},
        {"room only in root's reserve", 10, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        // Files of every size the count rounds: empty, part of a block,
        // whole blocks, past the four blocks an inode holds, a tree.
        WriteFile(f.package / "Rain" / "empty.wav", "");
        WriteFile(f.package / "Rain" / "block.wav", std::string(kBlock, 'b'));
        WriteFile(f.package / "Rain" / "far" / "long.wav", std::string(2'500'001, 'l'));
        for (int i = 0; i < 40; ++i)
            WriteFile(f.package / "Rain" / "rain drops" / ("drop " + std::to_string(i) + ".wav"),
                      std::string(std::size_t(i) * 700, 'd'));
        fs::create_symlink("block.wav", f.package / "Rain" / "alias.wav");
        SmallDisk disk(f, c.reservePercent);
        ASSERT_TRUE(disk.Ready());
        if (c.reinstall) {
            {
                LogCapture quiet;
                ASSERT_EQ(InstallAmbience(f.package, disk.humwell).result, Result::Installed);
            }
            WriteFile(f.package / "Rain" / "far" / "long.wav", std::string(2'600'000, 'L'));
            WriteFile(f.package / "Rain" / "new" / "more.wav", std::string(9000, 'm'));
        }
        const RoomOnFileSystem room = RoomFor(f.package, disk.humwell);
        ASSERT_GT(room.neededBytes, 2'500'000u);
        ASSERT_EQ(room.neededBytes % kBlock, 0u);
        const std::uint64_t freeBytes = room.neededBytes - (c.oneBlockShort ? kBlock : 0);
        ASSERT_TRUE(SetFreeTo(disk.Disk(), freeBytes));
        ASSERT_EQ(RoomFor(f.package, disk.humwell).neededBytes, room.neededBytes);
        if (c.reservePercent) {
            ASSERT_GE(FreeOn(disk.Disk()).free, room.neededBytes); // root could write it all
        }

        const TreeSnapshot before = Snapshot(disk.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, disk.humwell);
        if (!c.oneBlockShort) {
            ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
            EXPECT_EQ(Snapshot(disk.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
            continue;
        }
        ASSERT_EQ(outcome.result, Result::Refused) << log.All();
        const std::string figures = ("it needs " + FormatSize(room.neededBytes, true) + ", and "
                                     + FormatSize(freeBytes, false) + " is free")
                                        .ToStdString();
        EXPECT_TRUE(outcome.message.Contains(figures)) << outcome.message << "\n" << figures;
        EXPECT_TRUE(outcome.message.Contains(DisplayName(disk.humwell / "audio")))
            << outcome.message;
        EXPECT_EQ(Snapshot(disk.humwell), before);
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
}

} // namespace
