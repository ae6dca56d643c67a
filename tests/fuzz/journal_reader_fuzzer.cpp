// The journal a killed install left, as any bytes on the disk may hold it
// (a power cut, another program, a damaged disk): reading it never crashes
// or asserts, and every path it gives lies inside the Humwell folder it
// was read from.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "install/install_journal.h"
#include "install/temporary_names.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path g_humwell;

bool Inside(const fs::path& path)
{
    const fs::path relative = path.lexically_normal().lexically_relative(g_humwell);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    g_humwell = fuzz::ScratchFolder() / ("journal-reader-fuzz-" + std::to_string(getpid()));
    fs::create_directories(g_humwell / "data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream journal(JournalPath(g_humwell), std::ios::binary | std::ios::trunc);
        journal.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::optional<JournalContents> read = ReadJournal(g_humwell);
    fuzz::Check(read.has_value(), "a journal that is there is read");
    fuzz::Check(read->wholeBytes <= size, "the whole records lie within the file");
    for (const auto* paths : {&read->scanFolders, &read->scanTrees}) {
        for (const fs::path& path : *paths)
            fuzz::Check(Inside(path), "a path lies inside the Humwell folder");
    }
    for (const auto& [n, entry] : read->entries)
        fuzz::Check(Inside(entry.target), "an entry lies inside the Humwell folder");
    return 0;
}
