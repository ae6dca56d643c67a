/*
 * Compares the names a package would install with those of other ambiences, first against the
 * list's bytes and, in a separate check, against the folders on disk. The list check works out,
 * component by component, how each listed name lies to the package's and words the first clash
 * found. The folder check goes down the real folders, so it also meets entries that no line of the
 * list names. Nothing is written here, and an empty Problem means that no clash was found.
 */
#include "install/checks/listed_ambiences.h"

#include <optional>
#include <string>
#include <vector>

#include "install/checks/reserved_names.h"
#include "install/checks/windows_limits.h"
#include "install/format/descriptor_list.h"
#include "install/fs/held_folder.h"
#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

// Whether Windows takes two components for one. Bytes that make no name
// here (a list written in another encoding) are compared as
// WindowsResolvedName resolves them.
bool SameComponent(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const std::optional<fs::path> left = PathFromNameBytes(a), right = PathFromNameBytes(b);
    if (left && right)
        return SameNameOnWindows(*left, *right);
    // Reached when either side makes no path. Trailing dots and spaces are dropped and letters
    // lowered, so "Storm." and "storm" both become "storm" and match.
    return WindowsResolvedName(a) == WindowsResolvedName(b);
}

// Read from the first name's side: "rain/night" to "rain" is Inside, "rain" to "rain/night" is
// Holds. Swapping the arguments swaps the two.
enum class Relation { Apart, Same, Inside, Holds };

// How the name `a` lies to the name `b`, component by component, as
// Windows compares them: the same, inside it, holding it, or apart.
Relation RelationOf(std::string_view a, std::string_view b)
{
    const std::vector<std::string_view> left = NameComponents(a), right = NameComponents(b);
    std::size_t i = 0;
    while (i < left.size() && i < right.size() && SameComponent(left[i], right[i]))
        ++i;
    // Here i counts the leading components the names share. Same has to be tested first, as it
    // meets both later conditions too. "storm/night" against "Storm" stops at i = 1 with the right
    // side used up: Inside. "storm" against "stormy" stops at 0 and is Apart, since whole
    // components are compared, not characters.
    if (i == left.size() && i == right.size())
        return Relation::Same;
    if (i == right.size())
        return Relation::Inside;
    if (i == left.size())
        return Relation::Holds;
    return Relation::Apart;
}

// A name without the extension of its last component.
std::string_view Stem(std::string_view name)
{
    // The dot counts only after at least one character of the last component: "rain/storm.old.png"
    // gives "rain/storm.old", while ".storm", "rain/.storm" and "sets.v2/storm" come back whole.
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0
        || (separator != std::string_view::npos && dot <= separator + 1))
        return name;
    return name.substr(0, dot);
}

wxString Quoted(std::string_view bytes)
{
    return "\"" + DisplayNameBytes(std::string(bytes)) + "\"";
}

const char kAskForAnotherName[] = "Ask the ambience's maker for a package with another %s.";

// Called only once RelationOf has found the two data file names Same, so unequal bytes here mean
// two spellings that Windows takes for one.
Problem DataFileClash(const PackageDescription& description, const ListedAmbience& other)
{
    const wxString ask = wxString::Format(kAskForAnotherName, "data file name");
    if (description.dataFileName == other.dataFile)
        return wxString::Format("The package's data file %s is the data file of the ambience "
                                "%s, which is installed already: installing would replace it. %s",
                                Quoted(description.dataFileName), Quoted(other.name), ask);
    return wxString::Format("The package's data file %s differs only in letter case from %s, "
                            "the data file of the ambience %s, which is installed already: "
                            "Windows takes the two for one file. %s",
                            Quoted(description.dataFileName), Quoted(other.dataFile),
                            Quoted(other.name), ask);
}

// `relation` is that of the package's name to the listed one, so Inside makes the package's folder
// the inner one. Apart gives an empty Problem, on which the caller goes on to the next ambience.
Problem AmbienceClash(const PackageDescription& description, const ListedAmbience& other,
                      Relation relation)
{
    const wxString ask = wxString::Format(kAskForAnotherName, "ambience name");
    switch (relation) {
    case Relation::Same:
        return wxString::Format("The ambience %s is installed already, and %s differs from its "
                                "name only in letter case: Windows takes the two for one audio "
                                "folder. %s",
                                Quoted(other.name), Quoted(description.ambienceName), ask);
    case Relation::Inside:
        return wxString::Format("The ambience %s would lie inside the audio folder of the "
                                "ambience %s, which is installed already, and Humwell would "
                                "play its files with that ambience's. %s",
                                Quoted(description.ambienceName), Quoted(other.name), ask);
    case Relation::Holds:
        return wxString::Format("The ambience %s would hold the audio folder of the ambience "
                                "%s, which is installed already, and Humwell would play that "
                                "ambience's files with its own. %s",
                                Quoted(description.ambienceName), Quoted(other.name), ask);
    case Relation::Apart:
        break;
    }
    return {};
}

// Whether there is anything at `path`, looked at in its folder as the
// install holds it (held_folder.h: Humwell's top folders as held, no link
// followed below them).
bool Exists(const fs::path& path)
{
    // A parent folder that cannot be opened, or an entry whose kind cannot be read, counts as
    // nothing there. `error` must be tested last, after KindOf has had its chance to set it.
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(path, error);
    return folder && folder->KindOf(path.filename(), error) != EntryKind::Missing && !error;
}

// The first entry of `folder`, other than `name` itself, whose name differs
// from `name` only in letter case; listed through the folder as the install
// holds it.
std::optional<fs::path> CaseVariantIn(const fs::path& folder, const fs::path& name)
{
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    std::optional<fs::path> variant;
    if (held)
        held->List([&](const fs::path& other, EntryKind) {
            // The exact name is passed over because a reinstall finds its own entry there: with
            // "storm" and "Storm" both in the folder, looking for "storm" reports "Storm".
            if (other != name && SameNameOnWindows(other, name))
                variant = folder / other;
            return !variant;
        });
    return variant;
}

} // namespace

// All listed names are compared before the image is looked at, so a name clash is reported ahead
// of an image clash, and the disk is read only once the names have passed.
Problem ClashWithListedAmbiences(std::string_view list, const PackageDescription& description,
                                 const fs::path& imagesFolder)
{
    const std::vector<ListedAmbience> listed = ListedAmbiences(list);
    for (const ListedAmbience& other : listed) {
        // The package's own earlier line: a reinstall replaces its files.
        if (other.name == description.ambienceName)
            continue;
        if (RelationOf(description.dataFileName, other.dataFile) == Relation::Same)
            return DataFileClash(description, other);
        if (const Problem clash = AmbienceClash(
                description, other, RelationOf(description.ambienceName, other.name)))
            return clash;
    }
    // Only an image that is already there can be replaced, so a name that makes no path, or finds
    // no entry, ends the check without a clash.
    const std::optional<fs::path> image = PathFromNameBytes(description.imageFileName);
    if (!image || !Exists(imagesFolder / *image))
        return {};
    for (const ListedAmbience& other : listed) {
        if (other.name != description.ambienceName
            && RelationOf(Stem(description.imageFileName), Stem(other.dataFile))
                == Relation::Same)
            return wxString::Format("The package's image %s would replace %s, which by its name "
                                    "is the image of the ambience %s (data file %s), installed "
                                    "already. %s",
                                    Quoted(description.imageFileName),
                                    DisplayName(imagesFolder / *image), Quoted(other.name),
                                    Quoted(other.dataFile),
                                    wxString::Format(kAskForAnotherName, "image file name"));
    }
    return {};
}

// Goes down from each top folder one component at a time, listing a folder before stepping into
// it. For the ambience "Forest/Night" with "audio/Forest/night" on disk, "Forest" matches exactly
// and is entered, then "night" is reported as the variant of "Night".
Problem CaseClashInHumwellFolder(const fs::path& installDir,
                                 const PackageDescription& description)
{
    const struct {
        const char* top;
        const std::string& name;
        const char* what;
    } targets[] = {{"data", description.dataFileName, "data file name"},
                   {"images", description.imageFileName, "image file name"},
                   {"audio", description.ambienceName, "ambience name"}};
    for (const auto& target : targets) {
        fs::path folder = installDir / target.top;
        for (const std::string_view component : NameComponents(target.name)) {
            const std::optional<fs::path> name = PathFromNameBytes(component);
            // Leaves only this target's walk; the remaining targets are still checked.
            if (!name)
                break;
            if (const std::optional<fs::path> variant = CaseVariantIn(folder, *name))
                return wxString::Format("Humwell's folder holds %s, whose name differs from %s "
                                        "in the package's %s only in letter case: Windows "
                                        "takes the two for one. Move %s away if no ambience "
                                        "needs it, or ask the ambience's maker for a package "
                                        "with another %s, then install again.",
                                        DisplayName(*variant), Quoted(component), target.what,
                                        DisplayName(*variant), target.what);
            // Once the package's own component is missing, nothing can lie beneath it to compare,
            // so the walk ends there.
            folder /= *name;
            if (!Exists(folder))
                break;
        }
    }
    return {};
}
