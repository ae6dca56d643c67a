// Humwell's list with an entry appended, for any list and entry: every byte
// of the list stays, the entry goes last with CR LF, and an entry that is a
// line of the list already is not added again. The input is the entry, a
// NUL, then the list.
#include "install/format/descriptor_list.h"
#include "install/format/text_lines.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    return 0;
}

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
