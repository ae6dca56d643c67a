/*
 * Compares paths as text to find the folders between them, then checks on the disk that each is a
 * real folder.
 */
#include "install/link_free_path.h"

#include "install/file_io.h"

namespace fs = std::filesystem;

bool ReachableWithoutLinks(const fs::path& installDir, const fs::path& path)
{
    const fs::path relative = path.lexically_relative(installDir);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    fs::path folder = installDir / *relative.begin();
    const fs::path parent = relative.parent_path();
    auto component = parent.begin();
    if (component == parent.end())
        return true; // in Humwell's folder itself
    // Starts at the second component: for data/a/b/f, data is accepted unchecked, then data/a and
    // data/a/b are examined. A missing folder gives false.
    for (++component; component != parent.end(); ++component) {
        folder /= *component;
        std::error_code error;
        if (IsLink(folder, error) || error
            || fs::symlink_status(folder, error).type() != fs::file_type::directory)
            return false;
    }
    return true;
}
