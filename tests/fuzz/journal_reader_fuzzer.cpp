// The journal a killed install left, as any bytes on the disk may hold it
// (a power cut, another program, a damaged disk), read from its file:
// reading it never crashes or asserts, and what it gives holds what
// journal_checks.h says.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "install/commit/install_journal.h"
#include "install/format/temporary_names.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/journal_checks.h"

namespace fs = std::filesystem;

namespace {

fs::path g_humwell;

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
    fuzz::CheckJournalContents(*read, g_humwell, size);
    return 0;
}
