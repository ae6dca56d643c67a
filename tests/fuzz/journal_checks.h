#pragma once

// What a journal read back may say, whatever bytes it was read from: every
// path it gives lies inside the Humwell folder it was read from, and a
// journal it trusts names nothing but what an install puts in place: its
// data file, its image, its audio folder's tree, and the list as a
// replacement. Shared by the fuzzer that reads the journal's file
// (journal_reader_fuzzer.cpp) and the one that parses its bytes
// (journal_record_fuzzer.cpp).
#include <cstddef>
#include <filesystem>

#include "install/commit/journal_record.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline bool Beneath(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// `path` names a folder beneath a top folder of `humwell`, not a top folder.
inline bool BelowATopFolder(const std::filesystem::path& path, const std::filesystem::path& humwell)
{
    for (const char* top : {"data", "images", "audio"}) {
        if (Beneath(path, humwell / top) && path.lexically_normal() != humwell / top)
            return true;
    }
    return false;
}

// `read`: what a journal of `size` bytes in `humwell` was read as.
inline void CheckJournalContents(const JournalContents& read, const std::filesystem::path& humwell,
                                 std::size_t size)
{
    namespace fs = std::filesystem;
    Check(read.wholeBytes <= size, "the whole records lie within the file");
    for (const auto* paths : {&read.scanFolders, &read.scanTrees}) {
        for (const fs::path& path : *paths)
            Check(Beneath(path, humwell), "a path lies inside the Humwell folder");
    }
    for (const auto& [n, entry] : read.entries)
        Check(Beneath(entry.target, humwell), "an entry lies inside the Humwell folder");
    if (!read.untrusted.empty() || read.id.empty())
        return;
    const InstallTargets& targets = read.targets;
    const fs::path list = humwell / "data" / "descriptor.lst";
    for (const fs::path* target : {&targets.dataFile, &targets.imageFile, &targets.audioFolder})
        Check(BelowATopFolder(*target, humwell), "a target lies below a top folder");
    Check(targets.dataFile != list, "the data file is not the list");
    for (const auto& [n, entry] : read.entries) {
        const bool targeted = entry.target == targets.dataFile || entry.target == targets.imageFile
            || entry.target == targets.audioFolder || Beneath(entry.target, targets.audioFolder)
            || (entry.replaces && entry.target == list);
        Check(targeted, "an entry is one of the install's targets, or the list replaced");
    }
    for (const fs::path& tree : read.scanTrees)
        Check(tree == targets.audioFolder, "the tree looked through is the audio folder");
}

} // namespace fuzz
