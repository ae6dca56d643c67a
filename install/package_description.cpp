/*
 * Turns the bytes of a package's description file into three names, or into a message for the user
 * about the first line that is missing or refused. ParsePackageDescription splits the text and
 * puts each line through ProblemWithRelativeName before storing it, so a stored name has passed
 * every check there. In both functions an empty string means that nothing is wrong.
 */
#include "install/package_description.h"

#include "install/display_name.h"
#include "install/text_lines.h"

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool IsSeparator(char c)
{
    // A backslash separates folders on Windows; a package that is to install
    // the same way everywhere must not depend on which platform reads it.
    return c == '/' || c == '\\';
}

bool HasDrivePrefix(std::string_view value)
{
    // No separator is asked for after the colon: on Windows "C:name" starts from that drive's
    // current folder, not from the package.
    return value.size() >= 2 && value[1] == ':'
        && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
}

} // namespace

wxString ProblemWithRelativeName(std::string_view value)
{
    if (value.empty())
        return "it is empty";
    for (const char c : value) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and
        // count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "it holds a control character";
    }
    if (IsSeparator(value.front()))
        return "it is an absolute path";
    if (HasDrivePrefix(value))
        return "it names a drive";
    std::size_t start = 0;
    // Only whole components count: "a/../b" gives "a", then "..", which is refused, while "..."
    // passes. Empty components, as in "a//b" or after a last separator, pass too.
    while (start <= value.size()) {
        std::size_t end = start;
        while (end < value.size() && !IsSeparator(value[end]))
            ++end;
        const std::string_view component = value.substr(start, end - start);
        if (component == "." || component == "..")
            return "it holds a \".\" or \"..\" component";
        start = end + 1;
    }
    return {};
}

wxString ParsePackageDescription(std::string_view bytes, PackageDescription& description)
{
    if (bytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        bytes.remove_prefix(kUtf8ByteOrderMark.size());
    const std::vector<TextLine> lines = SplitLines(bytes);

    struct Field {
        const char* what;
        std::string* value;
    };
    const Field fields[] = {
        {"the ambience name", &description.ambienceName},
        {"the data file name", &description.dataFileName},
        {"the image file name", &description.imageFileName},
    };
    for (std::size_t index = 0; index < 3; ++index) {
        const Field& field = fields[index];
        if (index >= lines.size() || lines[index].text.empty()) {
            return wxString::Format(
                "The package description file %s has no %s on line %zu. It must hold three "
                "lines: the ambience name, the data file name and the image file name. "
                "Ask the ambience's maker for a complete package.",
                kPackageDescriptionFileName, field.what, index + 1);
        }
        const std::string_view text = lines[index].text;
        const wxString problem = ProblemWithRelativeName(text);
        if (!problem.empty()) {
            return wxString::Format(
                "The package description file %s gives \"%s\" as %s on line %zu, but %s: it "
                "must be a name inside the package. Ask the ambience's maker for a corrected "
                "package.",
                kPackageDescriptionFileName, DisplayName(PathFromNameBytes(std::string(text))),
                field.what, index + 1, problem);
        }
        field.value->assign(text);
    }
    return {};
}
