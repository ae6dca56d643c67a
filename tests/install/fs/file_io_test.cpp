#include "install/fs/file_io.h"

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

constexpr int kNotSupported = 50; // ERROR_NOT_SUPPORTED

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
        // Wine follows every POSIX link to a folder it opens, so that no
        // such link can be removed itself there: it is left, and that is
        // said. What counts is that the link's target stays.
        if (UnderWine() && error.value() == kNotSupported)
            continue;
        EXPECT_FALSE(error) << path << ": error " << error.value() << ", " << error.message();
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / path))) << path;
    }
    EXPECT_FALSE(fs::exists(dir / "tree" / "a" / "b.wav"));
    EXPECT_EQ(ReadFile(dir / "outside" / "keep.wav"), "kept");
}

} // namespace
