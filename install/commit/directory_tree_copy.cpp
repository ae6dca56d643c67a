#include "install/commit/directory_tree_copy.h"

#include <utility>
#include <vector>

#include <wx/log.h>

#include "install/commit/staged_install.h"
#include "install/fs/held_folder.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"

namespace fs = std::filesystem;

namespace {

void LogListingFailure(const fs::path& folder, const std::error_code& error)
{
    LogSystemError(error, wxString::Format("Can not enumerate files in directory '%s'",
                                           DisplayName(folder)));
}

// Copies what the held folder `from` holds into `into`, each folder below
// opened from the one above it: the walk keeps no path, and follows no link
// that appears on its way while it goes. It goes down by calls of its own,
// no deeper than `deepest` folders: the checks refuse a deeper tree, and
// one made deeper since fails the copy rather than the stack.
bool CopyFolder(const HeldFolderPtr& from, const HeldFolderPtr& into, StagedInstall& staging,
                std::size_t deepest)
{
    if (from->Depth() > deepest) {
        wxLogError("Can not copy directory '%s': the tree is deeper than %llu folders.",
                   DisplayName(from->ShownPath()), static_cast<unsigned long long>(deepest));
        return false;
    }
    // The listing is read whole and closed before the copy goes down: a
    // listing open on each level of a deep tree would hold its buffer and
    // its descriptor all the way down.
    std::vector<std::pair<fs::path, EntryKind>> entries;
    const std::error_code error = from->List([&entries](const fs::path& name, EntryKind kind) {
        entries.emplace_back(name, kind);
        return true;
    });
    if (error) {
        LogListingFailure(from->ShownPath(), error);
        return false;
    }
    for (const auto& [name, kind] : entries) {
        bool copied = false;
        switch (kind) {
        case EntryKind::Folder: {
            std::error_code openError;
            const HeldFolderPtr inner = HeldFolder::OpenBelow(from, name, openError);
            if (!inner) {
                LogListingFailure(from->ShownPathOf(name), openError);
                break;
            }
            const HeldFolderPtr made = staging.EnsureDirectoryIn(into, name);
            copied = made && CopyFolder(inner, made, staging, deepest);
            break;
        }
        case EntryKind::Link:
            copied = staging.PlaceLinkCopyIn(from, name, into, name);
            break;
        case EntryKind::File:
            copied = staging.PlaceFileCopyIn(from, name, into, name);
            break;
        default:
            // A device, pipe or socket has no content to copy; opening a pipe
            // would wait for a writer for ever.
            wxLogError("Failed to copy the file '%s' to '%s' (not a regular file, folder or link)",
                       DisplayName(from->ShownPathOf(name)), DisplayName(into->ShownPathOf(name)));
            break;
        }
        if (!copied)
            return false;
    }
    return true;
}

} // namespace

bool CopyDirectoryTree(const fs::path& source, const fs::path& destination,
                       StagedInstall& staging)
{
    // The package's folder as the install holds it (held_package.h): never
    // looked up again by its path, nor through a link below its root.
    std::error_code error;
    const HeldFolderPtr from = HeldFolder::OpenTop(source, error);
    if (!from && (error == std::errc::no_such_file_or_directory
                  || error == std::errc::not_a_directory)) {
        // "%s" keeps a "%" in the path from being read as a format.
        wxLogError("%s", DisplayName(source / "") + " does not exist.  Can not copy directory.");
        return false;
    }
    if (!from) {
        LogListingFailure(source, error);
        return false;
    }
    const HeldFolderPtr parent = staging.Hold(destination.parent_path(), error);
    if (!parent) {
        LogSystemError(error, wxString::Format("Directory '%s' couldn't be created",
                                               DisplayName(destination)));
        return false;
    }
    // Where the folder's content goes until the commit: a new folder is
    // made under a temporary name.
    const HeldFolderPtr into = staging.EnsureDirectoryIn(parent, destination.filename());
    return into && CopyFolder(from, into, staging, DeepestTreeToHold());
}
