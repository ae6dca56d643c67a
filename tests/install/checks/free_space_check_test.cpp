#include "install/checks/free_space_check.h"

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

// The decision once the system has told each file system's room: new
// bytes, the replaced bytes kept beside them until the commit, and a block
// for each entry, summed over the writes to one file system.
TEST(FreeSpace, EachFileSystemNeedsTheNewTheKeptOldAndABlockPerEntry)
{
    constexpr std::uint64_t kBlock = 4096;
    const FileSystemSpace megabyte{1'000'000, kBlock};
    const FileSystemSpace untold{UINT64_MAX, kBlock};
    const auto on = [](const char* folder, std::uint64_t bytes, std::uint64_t replacedBytes,
                       std::uint64_t entries, const char* fileSystem, FileSystemSpace space) {
        return PlannedWriteOn{{folder, bytes, replacedBytes, entries}, fileSystem, space};
    };
    const struct {
        const char* what;
        std::vector<PlannedWriteOn> writes;
        const char* refused; // what the message says; nothing when it fits
    } cases[] = {
        {"a first install that fits", {on("audio", 900'000, 0, 10, "a", megabyte)}, nullptr},
        {"exactly the free space", {on("audio", 1'000'000 - kBlock, 0, 1, "a", megabyte)}, nullptr},
        {"a reinstall whose kept old files do not fit",
         {on("audio", 600'000, 500'000, 1, "a", megabyte)},
         "holds audio: it needs 1.2 MB, and 1.0 MB is free. Free up 0.2 MB"},
        {"the entries' blocks tip it over", {on("audio", 990'000, 0, 3, "a", megabyte)},
         "it needs 1.1 MB, and 1.0 MB is free. Free up 0.1 MB"},
        {"two writes to one file system add up",
         {on("data", 600'000, 0, 1, "a", megabyte), on("audio", 600'000, 0, 1, "a", megabyte)},
         "holds data: it needs 1.3 MB"},
        {"each file system by itself",
         {on("data", 600'000, 0, 1, "a", megabyte), on("audio", 600'000, 0, 1, "b", megabyte)},
         nullptr},
        {"the small one of two named",
         {on("data", 600'000, 0, 1, "a", untold), on("audio", 0, 2'000'000, 1, "b", megabyte)},
         "holds audio: it needs 2.1 MB, and 1.0 MB is free"},
        {"room that cannot be told", {on("audio", 5'000'000'000, 1, 1, "a", untold)}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Problem problem = ProblemWithFreeSpaceOn(c.writes);
        if (!c.refused)
            EXPECT_FALSE(problem) << problem.Message();
        else
            EXPECT_TRUE(problem && problem.Message().Contains(c.refused)) << problem.Message();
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
