/*
 * Divides a path below a folder at its first component: /h/data/x/y seen from /h gives data and
 * x/y.
 */
#include "install/format/path_below.h"

namespace fs = std::filesystem;

std::optional<PathBelow> SplitBelow(const fs::path& folder, const fs::path& path)
{
    PathBelow below;
    below.relative = path.lexically_relative(folder);
    // The relative path is empty when the roots differ, for instance.
    if (below.relative.empty() || *below.relative.begin() == "..")
        return std::nullopt;
    for (const fs::path& component : below.relative) {
        if (below.first.empty())
            below.first = component;
        else
            below.rest /= component;
    }
    return below;
}
