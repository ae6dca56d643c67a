#include "install/format/descriptor_list.h"

#include "install/format/text_lines.h"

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
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = lines[i].text;
        if (text == entry)
            return std::nullopt;
        // An editor may have begun the list with a UTF-8 byte-order mark,
        // which is no part of its first entry.
        if (i == 0 && text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark
            && text.substr(kUtf8ByteOrderMark.size()) == entry)
            return std::nullopt;
    }
    std::string updated(list);
    if (!lines.empty() && lines.back().terminator.empty())
        updated += kEntryTerminator;
    updated += entry;
    updated += kEntryTerminator;
    return updated;
}
