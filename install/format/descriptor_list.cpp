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

namespace {

// A line's text without the byte-order mark that may begin the list.
std::string_view WithoutByteOrderMark(std::string_view text, bool firstLine)
{
    if (firstLine && text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        text.remove_prefix(kUtf8ByteOrderMark.size());
    return text;
}

} // namespace

std::vector<ListedAmbience> ListedAmbiences(std::string_view list)
{
    std::vector<ListedAmbience> listed;
    const std::vector<TextLine> lines = SplitLines(list);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = WithoutByteOrderMark(lines[i].text, i == 0);
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos)
            listed.push_back({text.substr(0, colon), text.substr(colon + 1)});
    }
    return listed;
}

std::optional<std::string> ListWithEntry(std::string_view list, std::string_view ambienceName,
                                         std::string_view entry)
{
    const std::optional<std::string> appended = AppendDescriptorEntry(list, entry);
    if (!appended)
        return std::nullopt;
    const std::vector<TextLine> lines = SplitLines(list);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = WithoutByteOrderMark(lines[i].text, i == 0);
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || text.substr(0, colon) != ambienceName)
            continue;
        // The views point into `list`: the bytes before and after the line's
        // entry stay, the mark and the terminator among them.
        const std::size_t begin = static_cast<std::size_t>(text.data() - list.data());
        std::string updated(list.substr(0, begin));
        updated += entry;
        updated += list.substr(begin + text.size());
        return updated;
    }
    return appended;
}
