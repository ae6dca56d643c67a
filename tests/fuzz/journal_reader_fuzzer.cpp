// The journal a killed install left, as any bytes on the disk may hold it
// (a power cut, another program, a damaged disk): reading it never crashes
// or asserts, every path it gives lies inside the Humwell folder it was
// read from, and a journal it trusts names nothing but what an install
// puts in place: its data file, its image, its audio folder's tree, and
// the list as a replacement.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "install/commit/install_journal.h"
#include "install/format/temporary_names.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

fs::path g_humwell;

bool Beneath(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

bool Inside(const fs::path& path)
{
    return Beneath(path, g_humwell);
}

// `path` names a folder beneath a top folder of Humwell's, not a top folder.
bool BelowATopFolder(const fs::path& path)
{
    for (const char* top : {"data", "images", "audio"}) {
        if (Beneath(path, g_humwell / top) && path.lexically_normal() != g_humwell / top)
            return true;
    }
    return false;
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
    if (!read->untrusted.empty() || read->id.empty())
        return 0;
    const InstallTargets& targets = read->targets;
    for (const fs::path* target : {&targets.dataFile, &targets.imageFile, &targets.audioFolder})
        fuzz::Check(BelowATopFolder(*target), "a target lies below a top folder");
    fuzz::Check(targets.dataFile != g_humwell / "data" / "descriptor.lst",
                "the data file is not the list");
    for (const auto& [n, entry] : read->entries) {
        const bool targeted = entry.target == targets.dataFile || entry.target == targets.imageFile
            || entry.target == targets.audioFolder || Beneath(entry.target, targets.audioFolder)
            || (entry.replaces && entry.target == g_humwell / "data" / "descriptor.lst");
        fuzz::Check(targeted, "an entry is one of the install's targets, or the list replaced");
    }
    for (const fs::path& tree : read->scanTrees)
        fuzz::Check(tree == targets.audioFolder, "the tree looked through is the audio folder");
    return 0;
}
