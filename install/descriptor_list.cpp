/*
 * Builds a package's entry and appends it to a list's text, returning nothing if a line already
 * equals it.
 */
#include "install/descriptor_list.h"

#include "install/text_lines.h"

namespace {
constexpr std::string_view kEntryTerminator = "\r\n";
}

std::string DescriptorEntry(const PackageDescription& description)
{
    return description.ambienceName + ":" + description.dataFileName;
}

std::optional<std::string> AppendDescriptorEntry(std::string_view list, std::string_view entry)
{
    const std::vector<TextLine> lines = SplitLines(list);
    for (const TextLine& line : lines) {
        if (line.text == entry)
            return std::nullopt;
    }
    std::string updated(list);
    // Without this the entry would join an unterminated last line: "a:b" plus "c:d" gives
    // "a:b\r\nc:d\r\n".
    if (!lines.empty() && lines.back().terminator.empty())
        updated += kEntryTerminator;
    updated += entry;
    updated += kEntryTerminator;
    return updated;
}
