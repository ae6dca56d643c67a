#include "install/directory_tree_copy.h"

#include <wx/log.h>

#include "install/display_name.h"
#include "install/listed_type.h"
#include "install/staged_install.h"
#include "install/system_error_log.h"

namespace fs = std::filesystem;

namespace {

void LogListingFailure(const fs::path& folder, const std::error_code& error)
{
    LogSystemError(error, wxString::Format("Can not enumerate files in directory '%s'",
                                           DisplayName(folder)));
}

} // namespace

bool CopyDirectoryTree(const fs::path& source, const fs::path& destination,
                       StagedInstall& staging)
{
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        // "%s" keeps a "%" in the path from being read as a format.
        wxLogError("%s", DisplayName(source / "") + " does not exist.  Can not copy directory.");
        return false;
    }
    // Where the folder's content goes until the commit: a new folder is
    // made under a temporary name.
    const std::optional<fs::path> into = staging.EnsureDirectory(destination);
    if (!into)
        return false;

    fs::directory_iterator entry(source, error);
    if (error) {
        LogListingFailure(source, error);
        return false;
    }
    for (const fs::directory_iterator end; entry != end; entry.increment(error)) {
        const fs::path& from = entry->path();
        const fs::path to = *into / from.filename();
        const fs::file_type type = ListedType(*entry, error);
        bool copied = false;
        switch (type) {
        case fs::file_type::directory:
            copied = CopyDirectoryTree(from, to, staging);
            break;
        case fs::file_type::symlink:
            copied = staging.PlaceLinkCopy(from, to);
            break;
        case fs::file_type::regular:
            copied = staging.PlaceFileCopy(from, to);
            break;
        default:
            // A device, pipe or socket has no content to copy; opening a pipe
            // would wait for a writer for ever.
            wxLogError("Failed to copy the file '%s' to '%s' (not a regular file, folder or link)",
                       DisplayName(from), DisplayName(to));
            break;
        }
        if (!copied)
            return false;
    }
    if (error) {
        LogListingFailure(source, error);
        return false;
    }
    return true;
}

bool CopyDirectoryTree(const fs::path& source, const fs::path& destination)
{
    StagedInstall staging;
    return CopyDirectoryTree(source, destination, staging) && staging.Commit();
}
