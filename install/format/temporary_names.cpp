#include "install/format/temporary_names.h"

#include <cctype>
#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string NameOf(const std::string& id, const char* purpose, unsigned n)
{
    return std::string(kTemporaryNamePrefix) + id + "-" + purpose + "-" + std::to_string(n);
}

} // namespace

std::string NewInstallId()
{
    std::random_device random;
    const unsigned long long value =
        (static_cast<unsigned long long>(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

bool IsInstallId(const std::string& id)
{
    if (id.size() != 16)
        return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

fs::path NewContentName(const fs::path& folder, const std::string& id, unsigned n)
{
    return folder / NameOf(id, "new", n);
}

fs::path KeptOldName(const fs::path& folder, const std::string& id, unsigned n)
{
    return folder / NameOf(id, "old", n);
}

fs::path UnfinishedCopyName(const fs::path& keptOld)
{
    fs::path name = keptOld;
    name += "-copy";
    return name;
}

bool IsTemporaryNameOf(const fs::path& name, const std::string& id)
{
    // Compared in the path's own characters: the prefix and the id are ASCII.
    const std::string prefix = std::string(kTemporaryNamePrefix) + id + "-";
    const fs::path::string_type own = name.filename().native();
    if (own.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (own[i] != static_cast<fs::path::value_type>(prefix[i]))
            return false;
    }
    return true;
}

bool LooksLikeTemporaryName(std::string_view name)
{
    if (name.size() < kTemporaryNamePrefix.size())
        return false;
    for (std::size_t i = 0; i < kTemporaryNamePrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kTemporaryNamePrefix[i])
            return false;
    }
    return true;
}

fs::path JournalPath(const fs::path& installDir)
{
    return installDir / "data" / (std::string(kTemporaryNamePrefix) + "journal");
}
