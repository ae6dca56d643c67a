#include "install/file_io.h"

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

constexpr int kDirectoryNotEmpty = 145; // ERROR_DIR_NOT_EMPTY

// Undoing an install removes what it made; a link among that must go
// without what it leads to.
TEST(RemoveTree, RemovesLinksNotWhatTheyLeadTo)
{
    TempDir dir;
    WriteFile(dir / "outside" / "keep.wav", "kept");
    WriteFile(dir / "tree" / "a" / "b.wav", "b");
    ASSERT_TRUE(MakeFolderLink(dir / "tree" / "a" / "link", dir / "outside"));
    ASSERT_TRUE(MakeFolderLink(dir / "link", dir / "outside"));
    std::error_code error;
    EXPECT_TRUE(IsLink(dir / "link", error)) << error.message();
    EXPECT_FALSE(IsLink(dir / "outside", error)) << error.message();
    EXPECT_FALSE(IsLink(dir / "outside" / "keep.wav", error)) << error.message();

    for (const char* path : {"tree", "link", "missing"}) {
        error = RemoveTree(dir / path);
        // Wine removes no POSIX link to a folder (it says the folder is not
        // empty); what counts is that it leaves the link's target alone.
        if (UnderWine() && error.value() == kDirectoryNotEmpty)
            continue;
        EXPECT_FALSE(error) << path << ": error " << error.value() << ", " << error.message();
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / path))) << path;
    }
    EXPECT_FALSE(fs::exists(dir / "tree" / "a" / "b.wav"));
    EXPECT_EQ(ReadFile(dir / "outside" / "keep.wav"), "kept");
}

} // namespace
