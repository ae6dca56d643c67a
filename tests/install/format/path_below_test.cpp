#include "install/format/path_below.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// By the names alone: a path in the folder gives its first component and
// the rest, the folder itself gives ".", and a path that only begins with
// the same letters, or leaves the folder by "..", is not in it.
TEST(SplitBelow, GivesTheFirstComponentAndTheRestOfAPathInTheFolder)
{
    const struct {
        fs::path folder, path;
        bool below;
        fs::path relative, first, rest;
    } cases[] = {
        {"h/humwell", "h/humwell/audio/Rain/a.wav", true, "audio/Rain/a.wav", "audio", "Rain/a.wav"},
        {"h/humwell", "h/humwell/data", true, "data", "data", ""},
        {"h/humwell/", "h/humwell/data/x.dat", true, "data/x.dat", "data", "x.dat"},
        {"h/humwell", "h/humwell", true, ".", ".", ""},
        {"h/humwell", "h/humwell2/data", false, "", "", ""},
        {"h/humwell", "h/other/data", false, "", "", ""},
        {"h/humwell", "h/humwell/../other", false, "", "", ""},
        {"h/humwell/data", "h/humwell", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string() + " / " + c.path.string());
        const std::optional<PathBelow> below = SplitBelow(c.folder, c.path);
        ASSERT_EQ(below.has_value(), c.below);
        if (!below)
            continue;
        EXPECT_EQ(below->relative, c.relative);
        EXPECT_EQ(below->first, c.first);
        EXPECT_EQ(below->rest, c.rest);
    }
}
