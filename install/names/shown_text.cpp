#include "install/names/shown_text.h"

#include <iterator>

namespace {

struct Range {
    char32_t first, last;
};

// Characters that are not seen, are seen as a blank, or look like a slash
// or a backslash (sorted, for the binary search).
constexpr Range kEscapedRanges[] = {
    {0x0000, 0x001F}, // C0 controls
    {0x007F, 0x009F}, // DEL and C1 controls
    {0x00A0, 0x00A0}, // no-break space
    {0x00AD, 0x00AD}, // soft hyphen
    {0x034F, 0x034F}, // combining grapheme joiner
    {0x061C, 0x061C}, // Arabic letter mark
    {0x115F, 0x1160}, // Hangul fillers
    {0x1680, 0x1680}, // Ogham space mark
    {0x17B4, 0x17B5}, // Khmer inherent vowels
    {0x180B, 0x180F}, // Mongolian variation selectors and vowel separator
    {0x2000, 0x200F}, // spaces, zero-width characters, LRM, RLM
    {0x2028, 0x202F}, // line and paragraph separators, bidi embeddings, narrow space
    {0x2044, 0x2044}, // fraction slash
    {0x205F, 0x206F}, // medium space, word joiner, invisible operators, bidi isolates
    {0x2215, 0x2216}, // division slash, set minus
    {0x2571, 0x2572}, // box drawing diagonals
    {0x29F5, 0x29F5}, // reverse solidus operator
    {0x29F8, 0x29F9}, // big solidus, big reverse solidus
    {0x3000, 0x3000}, // ideographic space
    {0x3164, 0x3164}, // Hangul filler
    {0xFDD0, 0xFDEF}, // noncharacters
    {0xFE00, 0xFE0F}, // variation selectors
    {0xFE68, 0xFE68}, // small reverse solidus
    {0xFEFF, 0xFEFF}, // zero-width no-break space, byte-order mark
    {0xFF0F, 0xFF0F}, // fullwidth solidus
    {0xFF3C, 0xFF3C}, // fullwidth reverse solidus
    {0xFFA0, 0xFFA0}, // halfwidth Hangul filler
    {0xFFF0, 0xFFFB}, // interlinear annotation, object replacement's neighbours
    {0x110BD, 0x110BD}, // Kaithi number sign
    {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3}, // shorthand format controls
    {0x1D173, 0x1D17A}, // musical symbol format controls
    {0xE0000, 0xE0FFF}, // tags, variation selectors supplement
};

void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

bool ShownEscaped(char32_t c)
{
    // Every plane's last two code points are noncharacters; surrogates are
    // never shown raw.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return true;
    std::size_t low = 0, high = std::size(kEscapedRanges);
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (c < kEscapedRanges[middle].first)
            high = middle;
        else if (c > kEscapedRanges[middle].last)
            low = middle + 1;
        else
            return true;
    }
    return false;
}

std::size_t WellFormedUtf8Length(std::string_view bytes, char32_t& codePoint)
{
    if (bytes.empty())
        return 0;
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // The ranges of the Unicode standard's table of well-formed sequences
    // (Table 3-7): the second byte's range depends on the first, which
    // rules out overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < secondLow || at(1) > secondHigh)
        return 0;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (at(i) & 0x3F);
    }
    codePoint = c;
    return length;
}

void AppendEscapedByte(unsigned char byte, std::string& shown)
{
    shown += "\\x";
    shown += kHexDigits[byte >> 4];
    shown += kHexDigits[byte & 0xF];
}

void AppendShownCharacter(char32_t c, bool backslashSeparates, char32_t next, std::string& shown)
{
    if (c == '\\') {
        // A separator is doubled before anything that could make it read as
        // the start of an escape: "x", "u", a backslash, or an escape.
        const bool readsAsEscape = next != kNoNextCharacter
            && (next == 'x' || next == 'u' || next == '\\' || ShownEscaped(next));
        shown += backslashSeparates && !readsAsEscape ? "\\" : "\\\\";
    } else if (ShownEscaped(c)) {
        shown += "\\u{";
        bool leading = true;
        for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned digit = (c >> shift) & 0xF;
            // At least four digits, as code points are usually written.
            if (digit == 0 && leading && shift >= 16)
                continue;
            leading = false;
            shown += kHexDigits[digit];
        }
        shown += '}';
    } else {
        AppendUtf8(c, shown);
    }
}

std::string ShownUtf8(std::string_view bytes, bool backslashSeparates)
{
    std::string shown;
    shown.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        char32_t c = 0;
        const std::size_t length = WellFormedUtf8Length(bytes.substr(at), c);
        if (length == 0) {
            AppendEscapedByte(static_cast<unsigned char>(bytes[at]), shown);
            ++at;
        } else {
            at += length;
            char32_t next = kNoNextCharacter;
            if (c == '\\' && at < bytes.size() && WellFormedUtf8Length(bytes.substr(at), next) == 0)
                next = kNotACharacter;
            AppendShownCharacter(c, backslashSeparates, next, shown);
        }
    }
    return shown;
}

std::string ShownUtf16(std::u16string_view units, bool backslashSeparates)
{
    std::string shown;
    shown.reserve(units.size());
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t c = units[at];
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00
            && units[at + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[at + 1] - 0xDC00);
            ++at;
        }
        // A surrogate left without its pair is escaped like any other.
        const char32_t next = at + 1 < units.size() ? units[at + 1] : kNoNextCharacter;
        AppendShownCharacter(c, backslashSeparates, next, shown);
    }
    return shown;
}
