#pragma once

#include <cstdint>
#include <filesystem>

// The folder trees the benchmark copies. Their content comes from a fast
// pseudo-random stream, so that no file is sparse, all zeros or compressible
// and no file system can skip the work.

struct TreeSize {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

struct LargeTreeShape {
    unsigned files = 4;
    std::uint64_t totalBytes = std::uint64_t(2) << 30;
};

// `files` small files spread over `branches` folders at the top, each with a
// two-level tree of folders below it, so that one branch alone is a smaller
// tree of the same shape.
struct SmallTreeShape {
    unsigned files = 20000;
    unsigned branches = 4;
    unsigned foldersPerLevel = 10;
    std::uint32_t minBytes = 1 << 10;
    std::uint32_t maxBytes = 64 << 10;
};

// Space and inodes that one copy of each tree takes on the disk, roughly
// (rounded up to whole blocks, plus the folders).
TreeSize EstimatedFootprint(const LargeTreeShape& shape);
TreeSize EstimatedFootprint(const SmallTreeShape& shape);

// Both throw std::runtime_error (with the system's reason) on failure;
// `stop` is checked between files and ends the work early when it is set.
TreeSize MakeLargeTree(const std::filesystem::path& root, const LargeTreeShape& shape,
                       const volatile int& stop);
TreeSize MakeSmallTree(const std::filesystem::path& root, const SmallTreeShape& shape,
                       const volatile int& stop);
// The folder of one branch of a tree that MakeSmallTree made.
std::filesystem::path SmallTreeBranch(const std::filesystem::path& root, unsigned index);

// Files, folders and bytes under `root`, links not followed.
TreeSize MeasureTree(const std::filesystem::path& root);

// Reads every file once, so that the copy that follows starts from a warm
// cache whatever the system's memory reclaim did since the last copy.
void ReadWholeTree(const std::filesystem::path& root);

// The share (0 to 1) of the pages of the files under `root` that are in the
// page cache now (mincore on each file mapped in turn).
double ResidentShare(const std::filesystem::path& root);
