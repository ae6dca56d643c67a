#include "install/names/display_name.h"

#include <string>

#include <gtest/gtest.h>

#include "install/names/shown_text.h"
#include "tests/install/shown_name_reading.h"

namespace {

std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

#ifndef _WIN32
// What a name's bytes are shown as: well-formed UTF-8 as it is, everything
// else escaped, and nothing that reads as another name.
TEST(DisplayName, ShowsOnlyWellFormedUtf8AsTextAndEscapesTheRest)
{
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"rain.wav", "rain.wav"},
        {"R\xC3\xA9gen \xE2\x98\x94 \xF0\x9F\x8C\xA7.wav", "R\xC3\xA9gen \xE2\x98\x94 \xF0\x9F\x8C\xA7.wav"},
        {"R\xE9gen", "R\\xE9gen"},
        // Overlong forms of "/" are no slash.
        {"a\xE0\x80\xAF" "b.wav", "a\\xE0\\x80\\xAFb.wav"},
        {"a\xF0\x80\x80\xAF" "b", "a\\xF0\\x80\\x80\\xAFb"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        // A UTF-16 surrogate, and a code point above U+10FFFF.
        {"d\xED\xA0\x80x.dat", "d\\xED\\xA0\\x80x.dat"},
        {"Rain \xF4\x90\x80\x80\x01", "Rain \\xF4\\x90\\x80\\x80\\u{0001}"},
        // The highest code points that are well-formed.
        {"\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        // Cut short, and a lone continuation byte.
        {"ab\xE2\x98", "ab\\xE2\\x98"},
        {"\x80" "a", "\\x80a"},
        // Controls, invisible formatting and look-alikes.
        {"a\tb\x7F", "a\\u{0009}b\\u{007F}"},
        {"\xC2\x85", "\\u{0085}"},
        {"evil\xE2\x80\xAE" "vaw.exe", "evil\\u{202E}vaw.exe"},
        {"a\xE2\x80\x8B" "b", "a\\u{200B}b"},
        {"\xEF\xBB\xBF" "x", "\\u{FEFF}x"},
        {"a\xC2\xA0" "b", "a\\u{00A0}b"},
        {"a\xE2\x88\x95" "b", "a\\u{2215}b"},
        {"a\xEF\xBC\x8F" "b", "a\\u{FF0F}b"},
        {"\xF3\xA0\x80\x81", "\\u{E0001}"},
        {"\xEF\xBF\xBF", "\\u{FFFF}"},
        // A backslash is a name's own character on POSIX.
        {"a\\x41", "a\\\\x41"},
        {"sub/rain.wav", "sub/rain.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string shown = Utf8(DisplayNameBytes(c.bytes));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(Utf8(DisplayName(std::filesystem::path(c.bytes))), c.shown);
        EXPECT_EQ(test::ReadShownName(shown, [](char32_t ch) { return !ShownEscaped(ch); }),
                  c.bytes);
    }
}

// Each bad byte is looked at once: a long name of them is shown at once.
TEST(DisplayName, ShowsAMillionBadBytesInOnePass)
{
    std::string bytes;
    for (int i = 0; i < 500000; ++i)
        bytes += "\xFF" "a";
    const wxString shown = DisplayNameBytes(bytes);
    EXPECT_EQ(shown.length(), 500000u * 5);
    EXPECT_TRUE(shown.StartsWith("\\xFFa\\xFFa"));
}
#endif

// Whatever the bytes, the text shown is well-formed UTF-8 and not empty.
TEST(DisplayName, EveryByteStringGivesText)
{
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; second += 7) {
            const std::string bytes{static_cast<char>(first), static_cast<char>(second),
                                    static_cast<char>(0xBF)};
            const wxString shown = DisplayNameBytes(bytes);
            ASSERT_FALSE(shown.empty()) << first << " " << second;
            const std::string utf8 = Utf8(shown);
            for (std::size_t at = 0; at < utf8.size();) {
                char32_t c = 0;
                const std::size_t length = WellFormedUtf8Length(std::string_view(utf8).substr(at), c);
                ASSERT_NE(length, 0u) << first << " " << second;
                at += length;
            }
        }
    }
}

#ifdef _WIN32
TEST(DisplayName, OnWindowsEscapesALoneSurrogateAndInvisibleCharacters)
{
    const struct {
        std::wstring name;
        std::string shown;
    } cases[] = {
        {L"C:\\Humwell\\rain.wav", "C:\\Humwell\\rain.wav"},
        {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a\\u{D800}b"},
        {std::wstring(L"a") + wchar_t(0xDC00), "a\\u{DC00}"},
        {L"\U0001F327", "\xF0\x9F\x8C\xA7"},
        {L"evil\u202Evaw.exe", "evil\\u{202E}vaw.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(DisplayName(std::filesystem::path(c.name))), c.shown);
}
#endif

} // namespace
