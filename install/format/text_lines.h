#pragma once

#include <string_view>
#include <vector>

// The UTF-8 byte-order mark that some editors put at the start of a text
// file (Windows' Notepad among them).
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One line of 8-bit text and the bytes that ended it: "\n", "\r\n", "\r",
// or nothing for a last line without a terminator.
struct TextLine {
    std::string_view text;
    std::string_view terminator;
};

// Splits bytes into lines: LF, CR LF and a lone CR each end a line, an empty
// line between two terminators is a line of its own, and text after the last
// terminator is a last line without one. An empty text has no lines. The
// views point into `bytes`.
std::vector<TextLine> SplitLines(std::string_view bytes);
