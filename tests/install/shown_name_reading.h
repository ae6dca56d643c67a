#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads a name as shown_text.h shows it back into its bytes: \\ is a
// backslash, \xNN a byte, \u{N} a character, the rest characters as they
// stand; with `backslashSeparates` a backslash before anything else is a
// backslash too. `encode(c, bytes)` appends a character's bytes (UTF-8 by
// default); `isRawCharacterAllowed(c)` says whether c may be shown as it is.
// Nothing when the shown text holds a backslash that begins no escape, or a
// character shown raw that should have been escaped.
namespace test {

inline void AppendUtf8For(char32_t c, std::string& out)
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

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <class Allowed, class Encode = void (*)(char32_t, std::string&)>
std::optional<std::string> ReadShownName(std::string_view shown, Allowed isRawCharacterAllowed,
                                         bool backslashSeparates = false,
                                         Encode encode = AppendUtf8For)
{
    std::string bytes;
    std::size_t at = 0;
    while (at < shown.size()) {
        if (shown[at] != '\\') {
            // A raw character: its UTF-8 bytes, checked to be one allowed.
            const unsigned char lead = static_cast<unsigned char>(shown[at]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (at + length > shown.size())
                return std::nullopt;
            char32_t c = length == 1 ? lead : lead & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i)
                c = (c << 6) | (static_cast<unsigned char>(shown[at + i]) & 0x3F);
            if (!isRawCharacterAllowed(c))
                return std::nullopt;
            encode(c, bytes);
            at += length;
            continue;
        }
        const char kind = at + 1 < shown.size() ? shown[at + 1] : '\0';
        if (backslashSeparates && kind != '\\' && kind != 'x' && kind != 'u') {
            bytes += '\\';
            ++at;
        } else if (kind == '\\') {
            bytes += '\\';
            at += 2;
        } else if (kind == 'x') {
            if (at + 4 > shown.size() || HexValue(shown[at + 2]) < 0 || HexValue(shown[at + 3]) < 0)
                return std::nullopt;
            bytes += static_cast<char>(HexValue(shown[at + 2]) * 16 + HexValue(shown[at + 3]));
            at += 4;
        } else if (kind == 'u' && at + 2 < shown.size() && shown[at + 2] == '{') {
            const std::size_t close = shown.find('}', at + 3);
            if (close == std::string_view::npos || close == at + 3 || close - at - 3 > 6)
                return std::nullopt;
            std::uint32_t c = 0;
            for (std::size_t i = at + 3; i < close; ++i) {
                if (HexValue(shown[i]) < 0)
                    return std::nullopt;
                c = c * 16 + static_cast<std::uint32_t>(HexValue(shown[i]));
            }
            encode(c, bytes);
            at = close + 1;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace test
