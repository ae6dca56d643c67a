#include "install/format/package_description.h"

#include "install/format/text_lines.h"
#include "install/names/display_name.h"

#include <type_traits>

namespace {

// Between the ambience name and its data file name in Humwell's list.
constexpr char kListSeparator = ':';

// No file system takes a longer name for one component (ext4, NTFS, APFS).
constexpr std::size_t kLongestValue = 255;
// How much of a value too long to take is shown: enough to recognise it.
constexpr std::size_t kShownBeginning = 40;

// The first bytes of a value, cut before a UTF-8 character that would not
// fit, so that its beginning is not shown as escaped bytes.
std::string_view Beginning(std::string_view value)
{
    if (value.size() <= kShownBeginning)
        return value;
    std::size_t cut = kShownBeginning;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    return value.substr(0, cut);
}

template <class Char>
bool IsSeparator(Char c)
{
    // A backslash separates folders on Windows; a package that is to install
    // the same way everywhere must not depend on which platform reads it.
    return c == '/' || c == '\\';
}

template <class Char>
bool IsAsciiLetter(Char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class Char>
bool HasDrivePrefix(std::basic_string_view<Char> value)
{
    return value.size() >= 2 && value[1] == ':' && IsAsciiLetter(value[0]);
}

#ifdef _WIN32
// Names that Windows takes as something other than a plain file in the
// folder: a ":" opens a stream of another file, <>"|?* are wildcards or not
// allowed, a trailing dot or blank is dropped (so "rain.dat." would be
// "rain.dat"), and the device names stay devices whatever the folder or the
// extension ("NUL.wav" is NUL).
Problem WindowsProblemWithComponent(std::wstring_view component)
{
    if (component.find_first_of(L"<>:\"|?*") != std::wstring_view::npos)
        return "it holds one of the characters < > : \" | ? * that Windows does not allow in a name";
    if (!component.empty() && (component.back() == L'.' || component.back() == L' '))
        return "a part of it ends in a dot or a blank, which Windows drops";

    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    std::wstring upper(base);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    static const std::wstring_view devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                                L"CONOUT$"};
    for (const std::wstring_view device : devices) {
        if (upper == device)
            return "it names a device of Windows";
    }
    // COM0 to COM9 and LPT0 to LPT9, also with the superscript digits ¹²³.
    if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)
        && ((upper[3] >= L'0' && upper[3] <= L'9') || upper[3] == L'\u00B9'
            || upper[3] == L'\u00B2' || upper[3] == L'\u00B3'))
        return "it names a device of Windows";
    return {};
}
#endif

// The checks of a name as the file system sees it: bytes on POSIX, the
// converted name on Windows (where, in a double-byte code page, a 0x5C byte
// may be the second half of a character and no separator at all).
template <class Char>
Problem ProblemWithName(std::basic_string_view<Char> value)
{
    for (const Char c : value) {
        const auto code = static_cast<std::make_unsigned_t<Char>>(c);
        if (code < 0x20 || code == 0x7F)
            return "it holds a control character";
    }
    if (IsSeparator(value.front()))
        return "it is an absolute path";
    if (HasDrivePrefix(value))
        return "it names a drive";
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = start;
        while (end < value.size() && !IsSeparator(value[end]))
            ++end;
        const std::basic_string_view<Char> component = value.substr(start, end - start);
        // "Rain/" and "Rain//x" name the same folder as "Rain" and "Rain/x"
        // to the file system, but not to Humwell's list, where the name is
        // compared as it is written: the list would get a second line for
        // an ambience it holds already.
        if (component.empty())
            return end == value.size() ? "it ends in a folder separator"
                                       : "it holds two folder separators in a row";
        if (component.size() <= 2 && component.find_first_not_of('.') == component.npos
            && !component.empty())
            return "it holds a \".\" or \"..\" component";
#ifdef _WIN32
        const Problem problem = WindowsProblemWithComponent(component);
        if (problem)
            return problem;
#endif
        start = end + 1;
    }
    return {};
}

} // namespace

Problem ProblemWithRelativeName(std::string_view value)
{
    if (value.empty())
        return "it is empty";
#ifdef _WIN32
    const std::optional<std::filesystem::path> name = PathFromNameBytes(value);
    if (!name)
        return "it is not text in this system's code page";
    return ProblemWithName(std::wstring_view(name->native()));
#else
    return ProblemWithName(value);
#endif
}

Problem ParsePackageDescription(std::string_view bytes, PackageDescription& description)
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
        if (text.size() > kLongestValue) {
            return wxString::Format(
                "The package description file %s gives a name of %zu bytes as %s on line %zu "
                "(it begins \"%s...\"), but no file system takes a name longer than %zu bytes. "
                "Ask the ambience's maker for a corrected package.",
                kPackageDescriptionFileName, text.size(), field.what, index + 1,
                DisplayNameBytes(Beginning(text)), kLongestValue);
        }
        const Problem problem = ProblemWithRelativeName(text);
        if (problem) {
            return wxString::Format(
                "The package description file %s gives \"%s\" as %s on line %zu, but %s: it "
                "must be a name inside the package. Ask the ambience's maker for a corrected "
                "package.",
                kPackageDescriptionFileName, DisplayNameBytes(text),
                field.what, index + 1, problem.Message());
        }
        if (index < 2 && text.find(kListSeparator) != std::string_view::npos) {
            // Humwell's list has a line "<ambience name>:<data file name>"
            // for each ambience and takes its first ":" as the end of the
            // name: "Storm:Night" would be listed as another ambience.
            return wxString::Format(
                "The package description file %s gives \"%s\" as %s on line %zu, but it holds "
                "a \"%c\", which separates the ambience name from its data file name in "
                "Humwell's list. Ask the ambience's maker for a corrected package.",
                kPackageDescriptionFileName, DisplayNameBytes(text), field.what, index + 1,
                kListSeparator);
        }
        field.value->assign(text);
    }
    return {};
}
