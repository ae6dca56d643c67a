#pragma once

#include <filesystem>
#include <optional>

// A path seen from a folder that holds it, split as the installer reaches
// it: through the folder's entry it lies in (one of Humwell's own top
// folders, say), then the way below that entry.
struct PathBelow {
    std::filesystem::path relative; // from the folder; "." for the folder itself
    std::filesystem::path first;    // relative's first component
    std::filesystem::path rest;     // the components after it; empty for none
};

// `path` as seen from `folder`, by their names alone
// (std::filesystem::path::lexically_relative: nothing on the disk is looked
// at, so no link is followed); nothing when `path` does not lie in `folder`.
std::optional<PathBelow> SplitBelow(const std::filesystem::path& folder,
                                    const std::filesystem::path& path);
