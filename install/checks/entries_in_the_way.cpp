#include "install/checks/entries_in_the_way.h"

#include <utility>
#include <vector>

#include "install/fs/held_folder.h"
#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

// What `name` is in Humwell's folder `target`, held as the install holds
// it (held_folder.h), never what a link leads to; Missing where it cannot
// be told.
EntryKind KindIn(const HeldFolderPtr& target, const fs::path& name)
{
    std::error_code error;
    const EntryKind kind = target->KindOf(name, error);
    return error ? EntryKind::Missing : kind;
}

// Whether a folder of the package may go where `target` is: the copy goes
// into a folder, and replaces a link (on Windows it stops at one, and says
// so in words).
bool FolderFits(EntryKind target)
{
    return target == EntryKind::Folder || target == EntryKind::Link;
}

} // namespace

Problem EntryInTheWayOfTree(const fs::path& audioFrom, const fs::path& audioTo)
{
    // A list of folders still to see, so that a deep tree takes no deep
    // recursion. Both sides go through held folders (the package as the
    // install holds it, Humwell's top folders as the install holds them,
    // each folder below opened from the one above without following a link,
    // once it is its turn, so that no more are open than the tree is deep):
    // nothing is in the way in a folder not there, or that is a link, which
    // the copy replaces.
    std::error_code error;
    const HeldFolderPtr top = HeldFolder::OpenTop(audioTo, error);
    const HeldFolderPtr sourceTop = top ? HeldFolder::OpenTop(audioFrom, error) : nullptr;
    if (!sourceTop)
        return {};
    // The folders still to see by their parents and names (both sides
    // share the name), each opened once it is its turn.
    struct Pair {
        HeldFolderPtr sourceParent, targetParent; // none for the tops
        fs::path name;
    };
    std::vector<Pair> folders{{nullptr, nullptr, {}}};
    while (!folders.empty()) {
        const Pair pair = std::move(folders.back());
        folders.pop_back();
        const HeldFolderPtr held = pair.targetParent
            ? HeldFolder::OpenBelow(pair.targetParent, pair.name, error)
            : top;
        const HeldFolderPtr from = !held     ? nullptr
            : pair.sourceParent ? HeldFolder::OpenBelow(pair.sourceParent, pair.name, error)
                                : sourceTop;
        if (!from)
            continue;
        const fs::path target = held->ShownPath();
        const fs::path source = from->ShownPath();
        // Read whole and closed before a folder below is opened.
        std::vector<std::pair<fs::path, EntryKind>> entries;
        from->List([&entries](const fs::path& name, EntryKind kind) {
            entries.emplace_back(name, kind);
            return true;
        });
        for (const auto& [name, sourceKind] : entries) {
            const EntryKind targetType = KindIn(held, name);
            if (targetType == EntryKind::Missing)
                continue;
            if (sourceKind == EntryKind::Folder) {
                if (targetType == EntryKind::Folder)
                    folders.push_back({from, held, name});
                else if (!FolderFits(targetType))
                    return wxString::Format("%s is in the way of the package's folder %s: it "
                                            "is not a folder. Move it away, then install "
                                            "again.",
                                            DisplayName(target / name),
                                            DisplayName(source / name));
            } else if (targetType == EntryKind::Folder) {
                return wxString::Format("%s is in the way of the package's file %s: it is a "
                                        "folder. Move it away, then install again.",
                                        DisplayName(target / name), DisplayName(source / name));
            }
        }
    }
    return {};
}
