// A shown name, for any bytes: well-formed UTF-8, nothing that should be
// escaped shown as it is, and read back it gives the name's bytes.
#include <filesystem>

#include "install/names/display_name.h"
#include "install/names/shown_text.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/install/shown_name_reading.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = ShownUtf8(bytes, false);
    fuzz::Check(fuzz::IsWellFormedUtf8(shown), "the shown name is well-formed UTF-8");
    const std::optional<std::string> readBack =
        test::ReadShownName(shown, [](char32_t c) { return !ShownEscaped(c); });
    fuzz::Check(readBack.has_value(), "the shown name holds only escapes and plain characters");
    fuzz::Check(*readBack == bytes, "the shown name gives back its bytes");
    // Eight characters at most for each byte: \u{0001} for a control.
    fuzz::Check(shown.size() <= 8 * bytes.size(), "the shown name grows linearly");

    const std::string viaToolkit = fuzz::Utf8(DisplayNameBytes(bytes));
    fuzz::Check(viaToolkit == shown, "the toolkit string holds the shown name");
    if (bytes.find('\0') == std::string::npos)
        fuzz::Check(fuzz::Utf8(DisplayName(std::filesystem::path(bytes))) == shown,
                    "a path is shown as its bytes are");
    return 0;
}
