#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a name is shown in messages and the log, so that what is shown is
// always valid UTF-8 (what GTK, Pango and D-Bus accept) and a shown name
// never reads as another name:
//
// - a byte that is not part of a well-formed UTF-8 sequence (by the Unicode
//   standard: no overlong forms, no UTF-16 surrogates, nothing above
//   U+10FFFF), or that the code page does not define, is shown as \xNN;
// - a character that would not be seen, or would be seen as another one, is
//   shown as \u{NNNN}: control characters (C0, DEL, C1), the invisible
//   formatting characters (bidirectional controls, zero-width characters,
//   soft hyphen, byte-order mark, tags, variation selectors, fillers, line
//   and paragraph separators), spaces other than U+0020, noncharacters,
//   characters that look like a slash or a backslash, and on Windows a UTF-16
//   surrogate without its pair;
// - a backslash that is part of a name (on POSIX, where it separates
//   nothing) is shown as \\, so that every backslash shown begins an escape;
//   on Windows a backslash is a folder separator and is shown as it is,
//   except before an "x", a "u" or another backslash, where it is shown as
//   \\ so that it cannot read as the start of an escape;
// - every other character is shown as it is.
//
// Every shown name gives back its bytes: read \\, \xNN and \u{N} back (and
// on Windows a backslash before anything else as a backslash), and encode
// the rest as the name was encoded (UTF-8 on POSIX). Each function is linear
// in the length of its input.

// Whether `c` is shown escaped as \u{...}.
bool ShownEscaped(char32_t c);

// The length of the well-formed UTF-8 sequence at the start of `bytes`, and
// its code point; 0 when there is none there.
std::size_t WellFormedUtf8Length(std::string_view bytes, char32_t& codePoint);

// What AppendShownCharacter is told follows the last character, and what
// follows a character when it is bytes that are no character.
inline constexpr char32_t kNoNextCharacter = 0xFFFFFFFF;
inline constexpr char32_t kNotACharacter = 0xFFFFFFFE;

// Appends how `c` is shown, in UTF-8; `backslashSeparates` as above, `next`
// the character after it (or one of the two above), which decides how a
// separator is shown.
void AppendShownCharacter(char32_t c, bool backslashSeparates, char32_t next, std::string& shown);

// Appends \xNN.
void AppendEscapedByte(unsigned char byte, std::string& shown);

// Bytes meant as UTF-8, as shown (a name on POSIX).
std::string ShownUtf8(std::string_view bytes, bool backslashSeparates);

// UTF-16 code units, as shown (a name on Windows).
std::string ShownUtf16(std::u16string_view units, bool backslashSeparates);

// Bytes of a code page, as shown. `decode(rest, units)` gives the length of
// the character at the start of `rest` (at least 1, at most rest.size()) and
// sets `units` to its UTF-16 code units; 0 when the code page defines no
// character there. Each such byte is shown as \xNN.
template <class Decode>
std::string ShownCodePage(std::string_view bytes, bool backslashSeparates, Decode decode)
{
    std::string shown;
    shown.reserve(bytes.size());
    std::u16string units;
    std::size_t at = 0;
    while (at < bytes.size()) {
        units.clear();
        std::size_t length = decode(bytes.substr(at), units);
        if (length == 0 || length > bytes.size() - at || units.empty()) {
            AppendEscapedByte(static_cast<unsigned char>(bytes[at]), shown);
            ++at;
            continue;
        }
        at += length;
        if (units.size() == 1 && units[0] == '\\') {
            // What follows is ASCII only where its byte is.
            char32_t next = kNoNextCharacter;
            if (at < bytes.size()) {
                const unsigned char byte = static_cast<unsigned char>(bytes[at]);
                next = byte < 0x80 ? byte : kNotACharacter;
            }
            AppendShownCharacter('\\', backslashSeparates, next, shown);
        } else {
            shown += ShownUtf16(units, backslashSeparates);
        }
    }
    return shown;
}
