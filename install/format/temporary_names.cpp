/*
 * Builds the names under which an install keeps new and replaced content, and reads them back.
 * NewInstallId supplies the id that goes into these names; IsTemporaryNameOf and
 * ParseTemporaryName accept only names carrying the id they are given, while
 * LooksLikeTemporaryName checks the prefix alone. Builders and parser must keep to one layout, or
 * leftovers would go unrecognised.
 */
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
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; the second draw
    // fills the low half.
    const unsigned long long value =
        (static_cast<unsigned long long>(random()) << 32) ^ random();
    // Sixteen digits and the closing null; the zero padding keeps small values at the length
    // IsInstallId demands.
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
    // += extends the last component, where /= would add a new one below it.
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

std::optional<TemporaryName> ParseTemporaryName(const fs::path& name, const std::string& id)
{
    if (!IsTemporaryNameOf(name, id))
        return std::nullopt;
    // The rest is ASCII in every name this installer makes.
    std::string rest;
    for (const auto c : name.filename().native().substr(kTemporaryNamePrefix.size() + id.size() + 1)) {
        // Where char is signed, a byte above 0x7f is negative and fails the first test.
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        rest += static_cast<char>(c);
    }
    TemporaryKind kind;
    if (rest.compare(0, 4, "new-") == 0)
        kind = TemporaryKind::NewContent;
    else if (rest.compare(0, 4, "old-") == 0)
        kind = TemporaryKind::KeptOld;
    else
        return std::nullopt;
    std::string number = rest.substr(4);
    // More than five characters leaves something before the suffix: "3-copy" becomes "3", while a
    // bare "-copy" stays and fails the digit check.
    if (kind == TemporaryKind::KeptOld && number.size() > 5
        && number.compare(number.size() - 5, 5, "-copy") == 0) {
        kind = TemporaryKind::UnfinishedCopy;
        number.resize(number.size() - 5);
    }
    // As std::to_string writes it: digits, no leading zero, within unsigned.
    if (number.empty() || number.size() > 9 || (number.size() > 1 && number[0] == '0'))
        return std::nullopt;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Nine digits give at most 999999999, which fits a 32-bit unsigned, so stoul cannot throw
    // here.
    return TemporaryName{kind, static_cast<unsigned>(std::stoul(number))};
}

bool LooksLikeTemporaryName(std::string_view name)
{
    if (name.size() < kTemporaryNamePrefix.size())
        return false;
    for (std::size_t i = 0; i < kTemporaryNamePrefix.size(); ++i) {
        // The prefix is all lowercase, so only the name needs lowering; tolower is undefined for
        // negative values other than EOF, hence the cast.
        if (std::tolower(static_cast<unsigned char>(name[i])) != kTemporaryNamePrefix[i])
            return false;
    }
    return true;
}

fs::path JournalPath(const fs::path& installDir)
{
    // Carries no id, so it can be found before any id is known.
    return installDir / "data" / (std::string(kTemporaryNamePrefix) + "journal");
}
