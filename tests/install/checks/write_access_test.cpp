#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "install/checks/write_access.h"
#include "tests/install/test_support.h"
#ifndef _WIN32
#include "tests/install/unwritable_folder.h"
#endif

namespace {

using namespace test;

#ifndef _WIN32
constexpr char kNeedsImmutableFlag[] =
    "an unwritable folder needs the immutable flag: root, and a file system that has it";
#endif

// A Humwell folder the user may write into everywhere gives no refusal,
// and the probe leaves nothing behind.
TEST(WriteAccess, AWritableFolderIsNotRefusedAndKeepsItsEntries)
{
    InstallFixture fixture;
    const TreeSnapshot before = Snapshot(fixture.humwell);
    EXPECT_EQ(FolderRefusingWrites(fixture.humwell), std::nullopt);
    EXPECT_EQ(Snapshot(fixture.humwell), before);
}

// Each folder an install writes into is probed, and the one that refuses
// is the one named.
TEST(WriteAccess, TheFolderThatRefusesWritesIsNamed)
{
#ifdef _WIN32
    // Humwell folders of run_with_unwritable_folders.sh, named by the
    // refusing folder, by their Linux path.
    const char* const prepared = std::getenv("AMBIENCE_TEST_UNWRITABLE_HUMWELLS");
    if (!prepared)
        GTEST_SKIP() << "install_tests_unwritable runs it, on folders made unwritable from Linux";
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        const fs::path humwell = fs::path(std::string("Z:") + prepared) / top;
        const TreeSnapshot before = Snapshot(humwell);
        EXPECT_EQ(FolderRefusingWrites(humwell), humwell / top);
        EXPECT_EQ(Snapshot(humwell), before);
    }
#else
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        InstallFixture fixture;
        const TreeSnapshot before = Snapshot(fixture.humwell);
        UnwritableFolder unwritable(fixture.humwell / top);
        if (!unwritable.Made())
            GTEST_SKIP() << kNeedsImmutableFlag;
        EXPECT_EQ(FolderRefusingWrites(fixture.humwell), fixture.humwell / top);
        EXPECT_EQ(Snapshot(fixture.humwell), before);
    }
#endif
}

// A folder that is not there is no refusal of permission: the install's
// checks say what is missing.
TEST(WriteAccess, AMissingFolderIsLeftToTheChecks)
{
    InstallFixture fixture;
    fs::remove_all(fixture.humwell / "audio");
    EXPECT_EQ(FolderRefusingWrites(fixture.humwell), std::nullopt);
    EXPECT_EQ(FolderRefusingWrites(fixture.root.path() / "nowhere"), std::nullopt);
}

} // namespace
