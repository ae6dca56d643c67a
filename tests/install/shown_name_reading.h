#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <wx/buffer.h>
#include <wx/strconv.h>

// Reads a name as shown_text.h shows it back into its bytes: \\ is a
// backslash, \xNN a byte, \u{N} a character, the rest characters as they
// stand; with `backslashSeparates` a backslash before anything else is a
// backslash too. `encode(c, bytes)` appends a character's bytes (UTF-8 by
// default) and says whether it has any; `isRawCharacterAllowed(c)` says
// whether c may be shown as it is. Nothing when the shown text holds a
// backslash that begins no escape, a character shown raw that should have
// been escaped, or a character that `encode` has no bytes for.
namespace test {

// A character's UTF-8 bytes by wxWidgets' own conversions (from UTF-32 to
// wide characters, then to UTF-8), not by the encoder of shown_text.cpp, so
// that a fault there is not repeated here. False for a number that is no
// code point.
inline bool AppendUtf8For(char32_t c, std::string& out)
{
    if (c > 0x10FFFF)
        return false;
    const char utf32[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                           static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
    std::size_t wideLength = 0;
    const wxWCharBuffer wide = wxMBConvUTF32LE().cMB2WC(utf32, sizeof utf32, &wideLength);
    if (!wide || wideLength == wxCONV_FAILED)
        return false;
    std::size_t length = 0;
    const wxCharBuffer utf8 = wxConvUTF8.cWC2MB(wide.data(), wideLength, &length);
    if (!utf8 || length == wxCONV_FAILED)
        return false;
    out.append(utf8.data(), length);
    return true;
}

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <class Allowed, class Encode = bool (*)(char32_t, std::string&)>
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
            if (!encode(c, bytes))
                return std::nullopt;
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
            if (!encode(c, bytes))
                return std::nullopt;
            at = close + 1;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace test
