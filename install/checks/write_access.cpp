/*
 * Probes the folders an install writes into, one after another, and stops at the first refusal.
 */
#include "install/checks/write_access.h"

namespace fs = std::filesystem;

std::optional<fs::path> FolderRefusingWrites(const fs::path& installDir)
{
    for (const char* top : {"data", "images", "audio"}) {
        const fs::path folder = installDir / top;
        if (RefusesWrites(folder))
            return folder;
    }
    return std::nullopt;
}
