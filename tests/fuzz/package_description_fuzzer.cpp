// The package description file, as any package may hold it: the parse and
// the name checks never crash or assert, every refusal is a message of
// well-formed text, and every value taken is a safe name of at most 255
// bytes, byte for byte from its line.
#include "install/names/display_name.h"
#include "install/checks/reserved_names.h"
#include "install/format/package_description.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PackageDescription description;
    const wxString problem = ParsePackageDescription(bytes, description).Message();
    if (!problem.empty()) {
        fuzz::Check(fuzz::IsWellFormedUtf8(fuzz::Utf8(problem)), "the refusal is text");
        // A value too long is refused with a short beginning, not all of it.
        fuzz::Check(problem.length() < 2000 + 12 * 255, "the refusal is short");
        return 0;
    }
    for (const std::string* value :
         {&description.ambienceName, &description.dataFileName, &description.imageFileName}) {
        fuzz::Check(!value->empty() && value->size() <= 255, "a value is 1 to 255 bytes");
        fuzz::Check(value->find_first_of("\r\n") == std::string::npos, "a value is one line");
        fuzz::Check(bytes.find(*value) != std::string_view::npos, "a value is the file's bytes");
        fuzz::Check(!ProblemWithRelativeName(*value), "a value is a safe name");
        const wxString shown = DisplayNameBytes(*value);
        fuzz::Check(!shown.empty() && fuzz::IsWellFormedUtf8(fuzz::Utf8(shown)),
                    "a value is shown as text");
    }
    const wxString clash = ClashInDescription(description).Message();
    fuzz::Check(fuzz::IsWellFormedUtf8(fuzz::Utf8(clash)), "a clash is told in text");
    return 0;
}
