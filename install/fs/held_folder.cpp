#include "install/fs/held_folder.h"

#include <vector>

#include "install/fs/humwell_tops.h"

namespace fs = std::filesystem;

namespace {

// The path of `folder` built from the top down, for messages, the journal's
// records and the flush plan, so that no held folder keeps a whole path of
// its own and memory stays linear in a tree's depth.
template <class NameOf>
fs::path BuildPath(const HeldFolder* folder, NameOf nameOf)
{
    std::vector<const HeldFolder*> chain;
    for (; folder; folder = folder->Parent().get())
        chain.push_back(folder);
    fs::path path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path /= nameOf(**it);
    return path;
}

} // namespace

fs::path HeldFolder::Path() const
{
    return BuildPath(this, [](const HeldFolder& folder) { return folder.m_name; });
}

fs::path HeldFolder::ShownPath() const
{
    return BuildPath(this, [](const HeldFolder& folder) {
        return folder.m_shownName.empty() ? folder.m_name : folder.m_shownName;
    });
}

const HeldFolder& HeldFolder::Top() const
{
    const HeldFolder* folder = this;
    while (folder->m_parent)
        folder = folder->m_parent.get();
    return *folder;
}

void HeldFolder::GiveNewEntriesTo(std::uint32_t owner, std::uint32_t topGroup, bool keepsItsGroup)
{
    m_topGroup = topGroup;
    m_ownerOfNew.owner = owner;
    m_ownerOfNew.group = keepsItsGroup ? NewEntryOwner::kLeave : topGroup;
}

HeldFolderPtr HeldFolder::OpenPathBelow(const HeldFolderPtr& top, const fs::path& relative,
                                        std::error_code& error)
{
    error.clear();
    HeldFolderPtr folder = top;
    for (const fs::path& component : relative) {
        if (component.empty() || component == ".")
            continue;
        if (component == ".." || component.has_root_path()) {
            error = std::make_error_code(std::errc::invalid_argument);
            return nullptr;
        }
        if (!(folder = OpenBelow(folder, component, error)))
            return nullptr;
    }
    return folder;
}

HeldFolderPtr HeldFolder::OpenTop(const fs::path& folder, std::error_code& error)
{
    if (const HumwellTops* tops = HumwellTops::InUseHere()) {
        bool within = false;
        HeldFolderPtr held = tops->Reach(folder, error, within);
        if (within)
            return held;
    }
    return OpenTopByPath(folder, error);
}

HeldFolderPtr HeldFolder::OpenParentOf(const fs::path& path, std::error_code& error)
{
    const fs::path parent = path.parent_path();
    return OpenTop(parent.empty() ? "." : parent, error);
}

// Not std::filesystem::remove_all, which on Windows (libstdc++) removes
// what a link leads to: the held folder's removal opens each entry itself.
std::error_code RemoveTree(const fs::path& path)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(path, error);
    if (!folder)
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    return folder->RemoveTree("remove", path.filename());
}
