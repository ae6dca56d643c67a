#include "install/held_folder.h"

#include <vector>

namespace fs = std::filesystem;

namespace {

// The path of `folder` built from the top down; only for messages and the
// calls by path of the Windows port, so that no held folder keeps a whole
// path of its own and memory stays linear in a tree's depth.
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
