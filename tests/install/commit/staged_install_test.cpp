#include "install/commit/staged_install.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/progress/install_progress.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

TEST(StagedInstall, ACommitThatFailsHalfwayPutsBackWhatItHadReplaced)
{
    TempDir dir;
    WriteFile(dir / "source" / "new.wav", "new content");
    WriteFile(dir / "humwell" / "a" / "first.wav", "old first");
    WriteFile(dir / "humwell" / "b" / "second.wav", "old second");
    const TreeSnapshot before = Snapshot(dir / "humwell");

    StagedInstall staging;
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "a" / "first.wav"));
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "b" / "second.wav"));
    StuckFile stuck(dir / "humwell" / "b" / "second.wav");
    if (!stuck.Stick())
        GTEST_SKIP() << "cannot make a file stick here";
    LogCapture log;
    const bool committed = staging.Commit();
    stuck.Release();

    EXPECT_FALSE(committed);
    EXPECT_TRUE(staging.RolledBackCleanly()) << log.All();
    EXPECT_EQ(Snapshot(dir / "humwell"), before)
        << testing::PrintToString(PathsOf(Snapshot(dir / "humwell")));
    EXPECT_TRUE(log.All().Contains("can't commit changes")) << log.All();
}

// What the commit looks like at each of its changes, as the change observer
// sees it just before the change: whether the commit point (g_list) holds
// its new content while another entry does not yet.
fs::path g_list, g_replaced, g_new;
int g_looks = 0;
bool g_commitPointEarly = false;

std::error_code LookAtTheCommit(const char*)
{
    ++g_looks;
    std::error_code error;
    const bool othersInPlace =
        ReadFile(g_replaced) == "new content" && fs::exists(fs::symlink_status(g_new, error));
    if (ReadFile(g_list) == "new list" && !othersInPlace)
        g_commitPointEarly = true;
    return {};
}

// The commit point goes in last whenever it was staged: at no instant of
// the commit does it hold its new content while another entry (a
// replacement, a new file) is not in place yet. One install has one.
TEST(StagedInstall, TheCommitPointGoesInLastWheneverItWasStaged)
{
    TempDir dir;
    WriteFile(dir / "source" / "new.wav", "new content");
    WriteFile(dir / "humwell" / "data" / "list", "old list");
    WriteFile(dir / "humwell" / "a" / "first.wav", "old first");
    g_list = dir / "humwell" / "data" / "list";
    g_replaced = dir / "humwell" / "a" / "first.wav";
    g_new = dir / "humwell" / "a" / "new.wav";
    g_looks = 0;
    g_commitPointEarly = false;

    LogCapture log;
    StagedInstall staging;
    ASSERT_TRUE(staging.StageCommitPoint(g_list, "new list"));
    EXPECT_FALSE(staging.StageCommitPoint(g_list, "another list"));
    EXPECT_EQ(log.errors().size(), 1u) << log.All();
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", g_replaced));
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", g_new));
    SetChangeObserver(LookAtTheCommit);
    const bool committed = staging.Commit();
    SetChangeObserver(nullptr);

    EXPECT_TRUE(committed) << log.All();
    EXPECT_GT(g_looks, 3);
    EXPECT_FALSE(g_commitPointEarly) << "the commit point was in place before the other entries";
    EXPECT_EQ(ReadFile(g_list), "new list");
    EXPECT_EQ(ReadFile(g_replaced), "new content");
    EXPECT_EQ(ReadFile(g_new), "new content");
    EXPECT_EQ(TemporaryNamesIn(dir / "humwell"), std::vector<std::string>());
}

#ifdef _WIN32
// A virus scanner or a cloud-sync client holds a file for a moment: a
// commit that meets one such file waits for it instead of failing.
TEST(StagedInstall, ACommitWaitsForAFileHeldOpenForAMoment)
{
    TempDir dir;
    WriteFile(dir / "source" / "new.wav", "new content");
    WriteFile(dir / "humwell" / "a" / "first.wav", "old first");
    StagedInstall staging;
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "a" / "first.wav"));
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "a" / "new.wav"));
    auto held = std::make_unique<HeldOpenFile>(dir / "humwell" / "a" / "first.wav");
    ASSERT_TRUE(held->IsOpen());
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.reset();
    });
    LogCapture log;
    const bool committed = staging.Commit();
    release.join();
    EXPECT_TRUE(committed) << log.All();
    EXPECT_EQ(ReadFile(dir / "humwell" / "a" / "first.wav"), "new content");
    EXPECT_EQ(ReadFile(dir / "humwell" / "a" / "new.wav"), "new content");
    EXPECT_EQ(TemporaryNamesIn(dir / "humwell"), std::vector<std::string>());
}
#endif

// A new file in a folder the install made goes to the copy threads
// (file_copy_pool.h): its failure surfaces on the install's thread, is logged
// there with the file's name, stops what follows and is undone with the
// folder.
TEST(StagedInstall, ACopyThatFailsOnACopyThreadIsLoggedAndUndone)
{
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "found by Commit" : "found by FinishCopies");
        TempDir dir;
        WriteFile(dir / "source" / "later.wav", "later");
        fs::create_directory(dir / "humwell");
        WriteFile(dir / "humwell" / "kept.wav", "kept");
        const TreeSnapshot before = Snapshot(dir / "humwell");

        LogCapture log;
        StagedInstall staging;
        const std::optional<fs::path> made = staging.EnsureDirectory(dir / "humwell" / "new");
        ASSERT_TRUE(made);
        // Something else has put a file where the copy goes, in the new folder.
        WriteFile(dir / "source" / "taken.wav", "ours");
        WriteFile(*made / "taken.wav", "theirs");
        ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "taken.wav", *made / "taken.wav"));
        if (commit) {
            EXPECT_FALSE(staging.Commit());
        } else {
            EXPECT_FALSE(staging.FinishCopies());
            EXPECT_FALSE(staging.PlaceFileCopy(dir / "source" / "later.wav", *made / "later.wav"));
            staging.Rollback();
        }
        EXPECT_TRUE(staging.RolledBackCleanly()) << log.All();
        EXPECT_EQ(Snapshot(dir / "humwell"), before)
            << testing::PrintToString(PathsOf(Snapshot(dir / "humwell")));
        EXPECT_EQ(log.errors().size(), 1u) << log.All();
        EXPECT_TRUE(log.All().Contains("taken.wav")) << log.All();
        // Under the name the user knows, not the new folder's temporary one.
        EXPECT_FALSE(log.All().Contains(".humwell-install-")) << log.All();
    }
}

// Keeps the last byte count reported.
class LastBytes : public InstallProgress {
public:
    std::uint64_t last = 0;
    void OnBytes(std::uint64_t done) override { last = done; }
};

// Copies that the copy threads finished before anyone waited for them
// still count: the last byte count reported is the whole.
TEST(StagedInstall, TheLastByteCountIncludesWhatTheCopyThreadsCopied)
{
    LastBytes progress;
    TempDir dir;
    // More files than a batch, so that some go over before FinishCopies.
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / "source" / (std::to_string(i) + ".wav"), std::string(5000, 's'));
    StagedInstall staging(&progress);
    const std::optional<fs::path> made = staging.EnsureDirectory(dir / "new");
    ASSERT_TRUE(made);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::to_string(i) + ".wav";
        ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / name, *made / name));
    }
    const fs::path first = *made / "0.wav";
    for (int i = 0; i < 200 && !(fs::exists(first) && fs::file_size(first) == 5000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(first)) << "no copy was made before FinishCopies";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(staging.FinishCopies());
    EXPECT_EQ(progress.last, 5000u * kFiles);
    EXPECT_TRUE(staging.Commit());
}

// The largest file measured before the copy decides whether files are
// asked for their size again; one that grew past it since is still copied
// whole, and its bytes counted.
TEST(StagedInstall, AFileThatGrewAfterTheMeasureIsCopiedWhole)
{
    LastBytes progress;
    TempDir dir;
    std::string grown(5 << 20, '\0');
    for (std::size_t i = 0; i < grown.size(); ++i)
        grown[i] = static_cast<char>(i * 7 + i / 4096);
    WriteFile(dir / "source" / "small.wav", std::string(5000, 's'));
    WriteFile(dir / "source" / "grown.wav", grown);
    StagedInstall staging(&progress);
    staging.SetLargestFileToCopy(5000);
    const std::optional<fs::path> made = staging.EnsureDirectory(dir / "new");
    ASSERT_TRUE(made);
    for (const char* name : {"small.wav", "grown.wav"})
        ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / name, *made / name));
    ASSERT_TRUE(staging.FinishCopies());
    EXPECT_EQ(progress.last, 5000u + grown.size());
    ASSERT_TRUE(staging.Commit());
    EXPECT_EQ(ReadFile(dir / "new" / "small.wav"), std::string(5000, 's'));
    EXPECT_TRUE(ReadFile(dir / "new" / "grown.wav") == grown);
}

} // namespace
