// Names in a package as Windows shows them, read in a double-byte ANSI code
// page: the escaping that display_name.cpp does there with
// MultiByteToWideChar, here over a model code page laid out like code page
// 932 (Shift JIS), so that it runs on Linux too. For any bytes the shown
// name is well-formed UTF-8, escapes what must not be shown raw, and read
// back (a separator backslash as it is) gives the bytes.
#include <map>
#include <string>

#include "install/names/shown_text.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/install/shown_name_reading.h"

namespace {

bool IsLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The model's character for a lead and a trail byte; 0 where it defines
// none. Some pairs give characters that must be shown escaped, some give
// characters beyond the first plane (two UTF-16 units).
char32_t PairCharacter(unsigned char lead, unsigned char trail)
{
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC || lead == 0x85 || lead == 0x86)
        return 0;
    const char32_t index = (lead - 0x81) * 0xC0 + (trail - 0x40);
    if (lead == 0x87)
        return 0x2000 + (trail - 0x40); // spaces, zero-width and bidi controls among them
    if (lead >= 0xF0 && lead <= 0xF9)
        return 0x20000 + index;
    return 0x4E00 + index;
}

// The character of a single byte; 0 where the model defines none.
char32_t SingleCharacter(unsigned char b)
{
    if (b < 0x80)
        return b;
    if (b >= 0xA1 && b <= 0xDF)
        return 0xFF61 + (b - 0xA1);
    return 0;
}

void AppendUnits(char32_t c, std::u16string& units)
{
    if (c >= 0x10000) {
        units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        units += static_cast<char16_t>(c);
    }
}

std::size_t ModelCharacterAt(std::string_view rest, std::u16string& units)
{
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (IsLeadByte(lead)) {
        if (rest.size() < 2)
            return 0;
        const char32_t c = PairCharacter(lead, static_cast<unsigned char>(rest[1]));
        if (c == 0)
            return 0;
        AppendUnits(c, units);
        return 2;
    }
    const char32_t c = SingleCharacter(lead);
    if (c == 0)
        return 0;
    AppendUnits(c, units);
    return 1;
}

// The model's bytes for each character it defines, to read a shown name back.
const std::map<char32_t, std::string>& Encodings()
{
    static const std::map<char32_t, std::string> encodings = [] {
        std::map<char32_t, std::string> map;
        for (int b = 0; b < 256; ++b) {
            if (IsLeadByte(static_cast<unsigned char>(b))) {
                for (int t = 0; t < 256; ++t) {
                    const char32_t c = PairCharacter(static_cast<unsigned char>(b),
                                                     static_cast<unsigned char>(t));
                    if (c != 0)
                        map.emplace(c, std::string{static_cast<char>(b), static_cast<char>(t)});
                }
            } else if (const char32_t c = SingleCharacter(static_cast<unsigned char>(b))) {
                map.emplace(c, std::string(1, static_cast<char>(b)));
            }
        }
        return map;
    }();
    return encodings;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    Encodings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = ShownCodePage(bytes, true, ModelCharacterAt);
    fuzz::Check(fuzz::IsWellFormedUtf8(shown), "the shown name is well-formed UTF-8");
    bool unknown = false;
    const std::optional<std::string> readBack = test::ReadShownName(
        shown, [](char32_t c) { return !ShownEscaped(c); }, true,
        [&unknown](char32_t c, std::string& out) {
            const auto found = Encodings().find(c);
            if (found == Encodings().end())
                unknown = true;
            else
                out += found->second;
            return true; // an unknown character has its own check below
        });
    fuzz::Check(readBack.has_value(), "the shown name holds only escapes and plain characters");
    fuzz::Check(!unknown, "the shown name holds only characters of the code page");
    fuzz::Check(*readBack == bytes, "the shown name gives back its bytes");
    return 0;
}
