/*
 * Cuts a text into consecutive views without gaps, so that joining each text and terminator in
 * order gives back the input.
 */
#include "install/format/text_lines.h"

std::vector<TextLine> SplitLines(std::string_view bytes)
{
    std::vector<TextLine> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({bytes.substr(start), {}});
            break;
        }
        // The bounds check lets a CR as the very last byte count alone.
        const std::size_t terminatorLength =
            (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1;
        lines.push_back({bytes.substr(start, end - start), bytes.substr(end, terminatorLength)});
        start = end + terminatorLength;
    }
    return lines;
}
