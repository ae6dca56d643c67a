#include "install/format/descriptor_list.h"

#include <optional>
#include <string>
#include <vector>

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

TEST(DescriptorList, ListsEachLineSplitAtItsFirstColon)
{
    const std::vector<ListedAmbience> listed =
        ListedAmbiences("\xEF\xBB\xBFRain:rain.dat\r\nno entry\n\nSea/Night:a:b.dat\rWind:");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "Rain");
    EXPECT_EQ(listed[0].dataFile, "rain.dat");
    EXPECT_EQ(listed[1].name, "Sea/Night");
    EXPECT_EQ(listed[1].dataFile, "a:b.dat");
    EXPECT_EQ(listed[2].name, "Wind");
    EXPECT_EQ(listed[2].dataFile, "");
}

// A reinstall under a new data file takes its own line's place; every
// other byte of the list stays.
TEST(DescriptorList, AnAmbienceListedUnderAnotherDataFileKeepsOneLine)
{
    const std::string entry = "Rain:rain2.dat";
    const struct {
        std::string list;
        std::optional<std::string> expected;
    } cases[] = {
        {"A:a.dat\nRain:rain.dat\rB:b.dat", "A:a.dat\nRain:rain2.dat\rB:b.dat"},
        {"A:a.dat\r\nRain:rain.dat", "A:a.dat\r\nRain:rain2.dat"},
        {"\xEF\xBB\xBFRain:rain.dat\r\nB:b.dat\r\n", "\xEF\xBB\xBFRain:rain2.dat\r\nB:b.dat\r\n"},
        {"Rain:\r\n", "Rain:rain2.dat\r\n"},
        // Only the first of two lines, which an earlier installer left.
        {"Rain:rain.dat\nRain:rain1.dat\n", "Rain:rain2.dat\nRain:rain1.dat\n"},
        // Listed with this very data file already: nothing changes.
        {"Rain:rain.dat\nRain:rain2.dat\n", std::nullopt},
        // Only the whole name before the first colon is the ambience's.
        {"Rainy:rain.dat\nrain:rain.dat\nRain\n", "Rainy:rain.dat\nrain:rain.dat\nRain\nRain:rain2.dat\r\n"},
        {"", "Rain:rain2.dat\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListWithEntry(c.list, "Rain", entry), c.expected)
            << "list: " << testing::PrintToString(c.list);
}

} // namespace
