#include "install/format/descriptor_list.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DescriptorList, EntryIsNameColonDataFile)
{
    EXPECT_EQ(DescriptorEntry({"Rain", "rain.dat", "rain.png"}), "Rain:rain.dat");
}

TEST(DescriptorList, AppendsWithCrLfAndKeepsEveryOtherByte)
{
    const std::string entry = "Rain:rain.dat";
    const struct {
        std::string list;
        std::optional<std::string> expected;
    } cases[] = {
        {"", "Rain:rain.dat\r\n"},
        {"A:a.dat\nB:b.dat\n", "A:a.dat\nB:b.dat\nRain:rain.dat\r\n"},
        {"A:a.dat\rB:b.dat\r", "A:a.dat\rB:b.dat\rRain:rain.dat\r\n"},
        {"A:a.dat\r\nB:b.dat", "A:a.dat\r\nB:b.dat\r\nRain:rain.dat\r\n"},
        {"\xEF\xBB\xBF" "A:\xE9t\xE9.dat\n\xFF\xFE\r\n\n",
         "\xEF\xBB\xBF" "A:\xE9t\xE9.dat\n\xFF\xFE\r\n\nRain:rain.dat\r\n"},
        // Listed already, with whatever terminator: nothing to add.
        {"A:a.dat\nRain:rain.dat\r\nB:b.dat\n", std::nullopt},
        {"A:a.dat\nRain:rain.dat", std::nullopt},
        // A byte-order mark before the first line is not part of its entry.
        {"\xEF\xBB\xBF" "Rain:rain.dat\r\n", std::nullopt},
        {"\xEF\xBB\xBF" "A:a.dat\r\n\xEF\xBB\xBF" "Rain:rain.dat\r\n",
         "\xEF\xBB\xBF" "A:a.dat\r\n\xEF\xBB\xBF" "Rain:rain.dat\r\nRain:rain.dat\r\n"},
        // Only a whole line counts as the entry.
        {"Rain:rain.dat.old\n", "Rain:rain.dat.old\nRain:rain.dat\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppendDescriptorEntry(c.list, entry), c.expected)
            << "list: " << testing::PrintToString(c.list);
}

} // namespace
