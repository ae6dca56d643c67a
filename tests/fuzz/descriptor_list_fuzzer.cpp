// Humwell's list with an entry appended, for any list and entry: every byte
// of the list stays, the entry goes last with CR LF, and an entry that is a
// line of the list already is not added again. Listed with its ambience's
// name, the entry takes the place of that ambience's first line instead,
// every other line staying as it was. The input is the entry, a NUL, then
// the list.
#include "install/format/descriptor_list.h"
#include "install/format/text_lines.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    return 0;
}

namespace {

// ListWithEntry for the ambience named by the entry (up to its first ':'),
// against AppendDescriptorEntry's `appended`.
void CheckListWithEntry(std::string_view list, std::string_view entry,
                        const std::optional<std::string>& appended)
{
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos || entry.find_first_of("\r\n") != std::string_view::npos)
        return;
    const std::string_view name = entry.substr(0, colon);
    const std::optional<std::string> updated = ListWithEntry(list, name, entry);
    fuzz::Check(updated.has_value() == appended.has_value(),
                "the list changes exactly when the entry is not one of its lines");
    if (!updated || *updated == *appended)
        return;
    // One line replaced in its place: the same lines and terminators but
    // for that line's text, which is the entry (after a byte-order mark).
    const std::vector<TextLine> before = SplitLines(list), after = SplitLines(*updated);
    fuzz::Check(before.size() == after.size(), "a replaced line keeps the number of lines");
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        fuzz::Check(before[i].terminator == after[i].terminator, "the terminators stay");
        if (before[i].text == after[i].text)
            continue;
        ++changed;
        std::string_view text = after[i].text;
        if (i == 0 && text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark
            && text.substr(kUtf8ByteOrderMark.size()) == entry)
            text.remove_prefix(kUtf8ByteOrderMark.size());
        fuzz::Check(text == entry, "the replaced line holds the entry");
    }
    fuzz::Check(changed == 1, "one line is replaced");
    fuzz::Check(!ListWithEntry(*updated, name, entry), "the replacing entry is listed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view entry = input.substr(0, split);
    const std::string_view list =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    bool listed = false;
    bool first = true;
    for (const TextLine& line : SplitLines(list)) {
        // The first line may begin with a UTF-8 byte-order mark.
        listed |= line.text == entry
            || (first && line.text == "\xEF\xBB\xBF" + std::string(entry));
        first = false;
    }

    const std::optional<std::string> updated = AppendDescriptorEntry(list, entry);
    fuzz::Check(updated.has_value() != listed, "an entry is added only when it is not listed");
    CheckListWithEntry(list, entry, updated);
    if (!updated)
        return 0;
    const std::string ending = std::string(entry) + "\r\n";
    fuzz::Check(updated->compare(0, list.size(), list) == 0, "the list's bytes stay");
    fuzz::Check(updated->size() >= ending.size()
                    && updated->compare(updated->size() - ending.size(), ending.size(), ending) == 0,
                "the entry ends the list with CR LF");
    const std::size_t between = updated->size() - list.size() - ending.size();
    fuzz::Check(between == 0 || (between == 2 && updated->compare(list.size(), 2, "\r\n") == 0),
                "at most a CR LF comes between");
    if (entry.find_first_of("\r\n") == std::string_view::npos) {
        // Once added, the entry is found again.
        fuzz::Check(!AppendDescriptorEntry(*updated, entry), "the added entry is listed");
    }
    return 0;
}
