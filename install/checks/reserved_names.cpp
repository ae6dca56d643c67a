#include "install/checks/reserved_names.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "install/checks/windows_limits.h"
#include "install/format/descriptor_list.h"
#include "install/format/temporary_names.h"
#include "install/fs/held_folder.h"
#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

Problem TemporaryNameClash(const wxString& what)
{
    return wxString::Format("The package holds %s whose name begins with \"%s\", a name the "
                            "installer keeps for its own temporary files. Ask the ambience's "
                            "maker for a package without it.",
                            what, wxString(kTemporaryNamePrefix.data(), kTemporaryNamePrefix.size()));
}


// Whether any component of a name looks temporary.
bool HasTemporaryComponent(std::string_view name)
{
    for (const std::string_view component : NameComponents(name)) {
        if (LooksLikeTemporaryName(WindowsResolvedName(component)))
            return true;
    }
    return false;
}

} // namespace

std::string WindowsResolvedName(std::string_view component)
{
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
        component.remove_suffix(1);
    std::string resolved(component);
    for (char& c : resolved)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return resolved;
}

Problem ClashInDescription(const PackageDescription& description)
{
    const std::string listName = fs::path(kDescriptorListPath).filename().string();
    if (WindowsResolvedName(description.dataFileName) == listName) {
        return wxString::Format("The package's data file is named \"%s\", like Humwell's own "
                                "list of ambiences (%s), which it would replace. Ask the "
                                "ambience's maker for a package with another data file name.",
                                DisplayNameBytes(description.dataFileName),
                                kDescriptorListPath);
    }
#ifndef _WIN32
    const struct {
        const char* what;
        const std::string& name;
    } names[] = {{"ambience name", description.ambienceName},
                 {"data file name", description.dataFileName},
                 {"image file name", description.imageFileName}};
    for (const auto& n : names) {
        // Split at "/" and "\\" alike, as the description's names are.
        for (const std::string_view component : NameComponents(n.name)) {
            const Problem problem = WindowsProblemWithName(fs::path(std::string(component)));
            if (problem)
                return wxString::Format("The package gives \"%s\" as its %s, but Windows cannot "
                                        "hold it: %s. Ask the ambience's maker for a package "
                                        "without it.",
                                        DisplayNameBytes(n.name), n.what, problem.Message());
        }
    }
#endif
    if (HasTemporaryComponent(description.ambienceName))
        return TemporaryNameClash("an audio folder");
    if (HasTemporaryComponent(description.dataFileName))
        return TemporaryNameClash("a data file");
    if (HasTemporaryComponent(description.imageFileName))
        return TemporaryNameClash("an image file");
    return {};
}

namespace {

// The first clash among the names in the held folder `folder` itself;
// `folders` gets the folders in it, to be looked into next.
Problem ClashAmongNamesIn(const HeldFolderPtr& folder, std::vector<fs::path>& folders)
{
    Problem clash;
    std::vector<fs::path> names;
    folder->List([&](const fs::path& name, EntryKind kind) {
#ifdef _WIN32
        const std::string bytes = name.u8string();
#else
        const std::string& bytes = name.native();
#endif
        if (LooksLikeTemporaryName(WindowsResolvedName(bytes))) {
            clash = TemporaryNameClash(
                wxString::Format("the audio file %s", DisplayName(folder->ShownPathOf(name))));
            return false;
        }
        const Problem problem = WindowsProblemWithName(name);
        if (problem) {
            clash = wxString::Format("The package holds the audio file %s, a name that Windows "
                                     "cannot hold: %s. Ask the ambience's maker for a package "
                                     "without it.",
                                     DisplayName(folder->ShownPathOf(name)), problem.Message());
            return false;
        }
        names.push_back(name);
        // A link is copied as a link: what it leads to is not the package's.
        if (kind == EntryKind::Folder)
            folders.push_back(name);
        return true;
    });
    if (clash)
        return clash;
    // Two names that Windows would take for one stand side by side once the
    // folder's names are in its order.
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return CompareNamesAsWindows(a, b) < 0;
    });
    const auto same = std::adjacent_find(names.begin(), names.end(), SameNameOnWindows);
    if (same != names.end())
        return wxString::Format("The package holds the audio files %s and %s, whose names "
                                "differ only in letter case: Windows would take them for one. "
                                "Ask the ambience's maker for a package without one of them.",
                                DisplayName(folder->ShownPathOf(*same)),
                                DisplayName(folder->ShownPathOf(*(same + 1))));
    return {};
}

// The first clash in the held folder `folder` or anywhere beneath it, in
// the order of a walk down each folder before the next: each folder opened
// from the one above it, no path kept per level, and a tree deeper than a
// path may be long looked at whole. Walked by a stack of the folders on
// the way and the names still to see in each, never by calls of its own;
// no deeper than one level past kDeepestTreeWalked, as a tree that deep is
// refused by its depth.
Problem ClashIn(const HeldFolderPtr& folder)
{
    struct Level {
        HeldFolderPtr folder;
        std::vector<fs::path> folders;
        std::size_t next = 0;
    };
    std::vector<Level> way(1, Level{folder, {}});
    if (Problem clash = ClashAmongNamesIn(folder, way.back().folders))
        return clash;
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next == level.folders.size()) {
            way.pop_back();
            continue;
        }
        const fs::path& name = level.folders[level.next++];
        if (level.folder->Depth() > kDeepestTreeWalked)
            continue;
        std::error_code error;
        HeldFolderPtr inner = HeldFolder::OpenBelow(level.folder, name, error);
        if (!inner)
            continue;
        std::vector<fs::path> folders;
        if (Problem clash = ClashAmongNamesIn(inner, folders))
            return clash;
        way.push_back({std::move(inner), std::move(folders)});
    }
    return {};
}

} // namespace

Problem ClashInAudioFolder(const fs::path& audioFolder)
{
    std::error_code error;
    const HeldFolderPtr top = HeldFolder::OpenTop(audioFolder, error);
    return top ? ClashIn(top) : Problem();
}

std::vector<std::string_view> NameComponents(std::string_view name)
{
    std::vector<std::string_view> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        components.push_back(name.substr(start, end - start));
        if (end == std::string_view::npos)
            return components;
        start = end + 1;
    }
}
