/*
 * Checks how bytes are cut into lines at LF, CR or CR LF, by turning the result into text and
 * terminator pairs that compare as a whole.
 */
#include "install/format/text_lines.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines Split(std::string_view bytes)
{
    Lines lines;
    for (const TextLine& line : SplitLines(bytes))
        lines.emplace_back(line.text, line.terminator);
    return lines;
}

TEST(SplitLines, EachTerminatorEndsALineAndStaysWithIt)
{
    // CR LF ends one line but LF CR ends two, so "a\n\rb" gives "a", an empty line and "b". A
    // final terminator adds no empty line after it.
    const struct {
        // Built with an explicit length where the bytes hold a NUL, which would otherwise end the
        // string after "x".
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"", {}},
        {"a", {{"a", ""}}},
        {"a\n", {{"a", "\n"}}},
        {"a\r\nb\rc\nd", {{"a", "\r\n"}, {"b", "\r"}, {"c", "\n"}, {"d", ""}}},
        {"\n\r\n\r", {{"", "\n"}, {"", "\r\n"}, {"", "\r"}}},
        {"a\n\rb", {{"a", "\n"}, {"", "\r"}, {"b", ""}}},
        {"a\r\r\nb", {{"a", "\r"}, {"", "\r\n"}, {"b", ""}}},
        {std::string("x\0y\xFF\n", 5), {{std::string("x\0y\xFF", 4), "\n"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.bytes), c.expected) << "bytes: " << testing::PrintToString(c.bytes);
}

} // namespace
