#include "install/checks/free_space_check.h"

#include <functional>

#include <gtest/gtest.h>

#include "install/install_ambience.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

using namespace test;

TEST(FreeSpace, SizesAreShownInMegabytesOrGigabytesRoundedTheAskedWay)
{
    const struct {
        std::uint64_t bytes;
        bool roundUp;
        const char* shown;
    } cases[] = {
        {0, true, "0.0 MB"},
        {1, true, "0.1 MB"},
        {1, false, "0.0 MB"},
        {850'300'000, true, "850.3 MB"},
        {850'300'001, true, "850.4 MB"},
        {999'999'999, false, "999.9 MB"},
        {1'000'000'000, true, "1.0 GB"},
        {4'250'000'001, true, "4.3 GB"},
        {4'299'999'999, false, "4.2 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.bytes, c.roundUp), c.shown) << c.bytes;
}

// The decision once each file system's need is counted and its room told:
// each by itself, the figures in the message.
TEST(FreeSpace, EachFileSystemsNeedIsSetAgainstItsOwnRoom)
{
    constexpr std::uint64_t kUntold = UINT64_MAX;
    const struct {
        const char* what;
        std::vector<RoomOnFileSystem> rooms;
        const char* refused; // what the message says; nothing when it fits
    } cases[] = {
        {"room enough", {{"audio", 1'000'000, 900'000}}, nullptr},
        {"exactly the free space", {{"audio", 1'000'000, 1'000'000}}, nullptr},
        {"a byte too many", {{"audio", 1'000'000, 1'000'001}},
         "holds audio: it needs 1.1 MB, and 1.0 MB is free. Free up 0.1 MB"},
        {"each file system by itself", {{"data", 1'000'000, 600'000}, {"audio", 700'000, 600'000}},
         nullptr},
        {"the small one of two named",
         {{"data", kUntold, 600'000}, {"audio", 1'000'000, 2'100'000}},
         "holds audio: it needs 2.1 MB, and 1.0 MB is free"},
        {"room that cannot be told", {{"audio", kUntold, 5'000'000'000}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Problem problem = ProblemWithRoom(c.rooms);
        if (!c.refused)
            EXPECT_FALSE(problem) << problem.Message();
        else
            EXPECT_TRUE(problem && problem.Message().Contains(c.refused)) << problem.Message();
    }
}

// The count of what an install adds, in the blocks a file system allocates:
// each file rounded up to whole blocks (and the blocks that hold a large
// one's places), a link's target outside its inode only when long, an old
// version for nothing by a link and for its blocks by a copy, a folder's
// own block and its names.
TEST(FreeSpace, RoomIsCountedInTheBlocksTheFileSystemAllocates)
{
    const Allocation linking{4096, true, 0};
    const Allocation copying{4096, false, 0};
    const Allocation small{1024, true, 0};
    const Allocation recording{4096, true, 1024}; // an MFT record for each entry
    const struct {
        const char* what;
        Allocation allocation;
        std::function<void(RoomCount&)> count;
        std::uint64_t bytes;
    } cases[] = {
        {"an empty file", linking, [](RoomCount& r) { r.AddFile(0); }, 0},
        {"a byte", linking, [](RoomCount& r) { r.AddFile(1); }, 4096},
        {"one block", linking, [](RoomCount& r) { r.AddFile(4096); }, 4096},
        {"a byte more", linking, [](RoomCount& r) { r.AddFile(4097); }, 2 * 4096},
        {"smaller blocks", small, [](RoomCount& r) { r.AddFile(4097); }, 5 * 1024 + 1024},
        {"four blocks in the inode", linking, [](RoomCount& r) { r.AddFile(4 * 4096); },
         4 * 4096},
        {"a block for the places of 128 blocks", linking,
         [](RoomCount& r) { r.AddFile(127 * 4096); }, 128 * 4096},
        {"two for 128", linking, [](RoomCount& r) { r.AddFile(128 * 4096); }, 130 * 4096},
        {"a short link", linking, [](RoomCount& r) { r.AddLink(59); }, 0},
        {"a long link", linking, [](RoomCount& r) { r.AddLink(60); }, 4096},
        {"an old version kept by a link", linking, [](RoomCount& r) { r.KeepOld(9000); }, 0},
        {"an old version kept by a copy", copying, [](RoomCount& r) { r.KeepOld(9000); },
         3 * 4096},
        {"an old link kept by a copy", copying, [](RoomCount& r) { r.KeepOld(80, true); }, 4096},
        {"a read-only file kept by a copy where links are made", linking,
         [](RoomCount& r) { r.KeepOld(9000, false, true); }, 3 * 4096},
        {"an empty folder made", linking, [](RoomCount& r) { r.AddFolderNames(0, true); }, 4096},
        {"names in a block", linking,
         [](RoomCount& r) { r.AddFolderNames(4096 - 680, false); }, 2 * 4096},
        {"names past a block, less a name's end", linking,
         [](RoomCount& r) { r.AddFolderNames(4096 - 679, false); }, 3 * 4096},
        {"entries' records, rounded to blocks", recording,
         [](RoomCount& r) {
             r.AddFile(1);
             r.AddFile(1);
             r.AddFolderNames(1, true);
             r.AddFolderNames(1, false); // an existing folder is no new entry
         },
         (2 + 2 + 2) * 4096 + 4096},
        {"five records take a second block", recording,
         [](RoomCount& r) {
             for (int i = 0; i < 5; ++i)
                 r.AddFile(0);
         },
         2 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoomCount room(c.allocation);
        c.count(room);
        EXPECT_EQ(room.Bytes(), c.bytes);
    }
    // A name takes what the file system that takes the most for it takes:
    // NTFS' index entries in UTF-16, FAT's long names for the longest.
    EXPECT_EQ(NameRoom(1), 88u);     // NTFS: 82 + 2, to 8
    EXPECT_EQ(NameRoom(13), 112u);   // NTFS: 82 + 26, to 8
    EXPECT_EQ(NameRoom(255), 672u);  // FAT: 32 and 20 of 32
    EXPECT_GE(NameRoom(64), 8u + 64); // never less than ext4's
}

// What copying a package's tree into Humwell's audio folder adds, without a
// mount: what the package does not touch costs nothing, a replaced file
// its new content (and its old one where a copy keeps it), a folder made
// its own block.
TEST(FreeSpace, ACopyCountsWhatItAddsToHumwellsFolderOnly)
{
    const Allocation linking{4096, true, 0};
    const Allocation copying{4096, false, 0};
    const auto package = [](const fs::path& tree) {
        WriteFile(tree / "a.wav", "a");
        WriteFile(tree / "b.wav", std::string(4096, 'b'));
        WriteFile(tree / "sub" / "c.wav", std::string(5000, 'c'));
    };
    const struct {
        const char* what;
        Allocation allocation;
        std::function<void(const fs::path& audio)> humwell; // its audio folder before
        std::uint64_t blocks;
        std::uint64_t entriesRecorded; // journal records for the entries
    } cases[] = {
        // Four blocks of files; Rain and sub made, each with names (2 + 2);
        // the audio folder's new names (2).
        {"a new ambience", linking, [](const fs::path&) {}, 4 + 4 + 2, 1},
        {"a reinstall kept by links", linking, package, 4 + 2 + 2, 4},
        {"a reinstall kept by copies", copying, package, 4 + 2 + 2 + 4, 4},
        {"files the package does not have",
         linking,
         [&](const fs::path& rain) {
             package(rain);
             WriteFile(rain / "untouched.wav", std::string(3'000'000, 'u'));
             WriteFile(rain / "other" / "x.wav", std::string(1'000'000, 'x'));
         },
         4 + 2 + 2, 4},
        {"a folder made in one there",
         copying,
         [](const fs::path& rain) { WriteFile(rain / "a.wav", std::string(9000, 'o')); },
         4 + 2 + 2 + 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const fs::path from = root / "package" / "Rain", audio = root / "humwell" / "audio";
        package(from);
        fs::create_directories(audio);
        c.humwell(audio / "Rain");
        RoomCount room(c.allocation);
        const CopiedTreeSize size = MeasureTreeToCopyInto(from, audio / "Rain", room);
        EXPECT_EQ(room.Bytes(), c.blocks * 4096);
        EXPECT_EQ(size.bytes, 1u + 4096 + 5000);
        EXPECT_EQ(size.entries, 4u);
        // Each record with its path, which is longer than Humwell's folder's.
        EXPECT_GE(size.journalBytes, c.entriesRecorded * (kJournalEntryBytes + audio.native().size()));
        EXPECT_LT(size.journalBytes,
                  c.entriesRecorded * (kJournalEntryBytes + audio.native().size() + 16));
    }
}

TEST(FreeSpace, ATreeIsMeasuredAsItIsCopied)
{
    TempDir tree;
    WriteFile(tree / "a.wav", std::string(1000, 'a'));
    WriteFile(tree / "sub" / "b.wav", std::string(24, 'b'));
    WriteFile(tree / "sub" / "deeper" / "c.wav", "");
    // A second folder at the top, which another thread may measure.
    WriteFile(tree / "other" / "d.wav", std::string(2000, 'd'));
    std::uint64_t entries = 7; // four files, three folders
#ifndef _WIN32
    // A link is copied as a link: its target is not counted again. (Wine
    // shows a link to a file as the file itself.)
    fs::create_symlink(tree / "a.wav", tree / "sub" / "link.wav");
    TempDir outside;
    WriteFile(outside / "larger.wav", std::string(5000, 'l'));
    fs::create_symlink(outside / "larger.wav", tree / "sub" / "larger link.wav");
    entries += 2;
#endif
    ASSERT_TRUE(MakeFolderLink(tree / "linked folder", tree / "sub"));
    ++entries;
    const CopiedTreeSize size = MeasureTreeToCopy(tree.path());
    EXPECT_EQ(size.bytes, 3024u);
    EXPECT_EQ(size.entries, entries);
    EXPECT_EQ(size.largestFile, 2000u);
    EXPECT_EQ(MeasureTreeToCopy(tree / "missing").bytes, 0u);
}

#ifndef _WIN32
// A small file system of its own (tmpfs), where the test runs as root.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& folder, const char* size) : m_folder(folder)
    {
        fs::create_directories(folder);
        const std::string options = std::string("size=") + size;
        m_mounted = ::geteuid() == 0
            && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    fs::path m_folder;
    bool m_mounted = false;
};

// A package too large for the disk is refused before any change, saying
// how much is needed and free, on whichever file system is too small.
TEST(FreeSpace, AnInstallTooLargeForItsDiskIsRefusedBeforeAnyChange)
{
    const struct {
        const char* what;
        const char* smallFolder; // in the Humwell folder
        const char* size;
        const char* refused;     // nothing when it installs
    } cases[] = {
        {"the whole Humwell folder small", "", "1m", "on the disk that holds"},
        {"only the audio folder small", "audio", "1m", "audio"},
        {"only the data folder small", "data", "1m", nullptr},
        {"room enough", "", "64m", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        const fs::path small = f.humwell / c.smallFolder;
        // The Humwell folder's parts go onto the small file system, then
        // back into it.
        const fs::path saved = f.root / "saved";
        fs::rename(small, saved);
        SmallFileSystem fileSystem(small, c.size);
        if (!fileSystem.Mounted())
            GTEST_SKIP() << "mounting a tmpfs takes root";
        fs::copy(saved, small, fs::copy_options::recursive);
        WriteFile(f.package / "Rain" / "big.wav", std::string(3'000'000, 'b'));

        const TreeSnapshot before = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        if (!c.refused) {
            EXPECT_EQ(outcome.result, InstallOutcome::Result::Installed) << log.All();
            continue;
        }
        EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
        EXPECT_TRUE(outcome.message.Contains(c.refused)) << outcome.message;
        // 3 MB and the sample tree, against what is left of 1 MiB.
        EXPECT_TRUE(outcome.message.Contains("it needs 3.")) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains(" MB, and 1.0 MB is free")
                    || outcome.message.Contains(" MB, and 0.9 MB is free"))
            << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), before);
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
}
#endif

} // namespace
