#include "install/checks/entries_in_the_way.h"

#include <utility>
#include <vector>

#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

fs::file_type KindAt(const fs::path& path)
{
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return error ? fs::file_type::not_found : type;
}

// Whether a folder of the package may go where `target` is: the copy goes
// into a folder, and replaces a link (on Windows it stops at one, and says
// so in words).
bool FolderFits(fs::file_type target)
{
    return target == fs::file_type::directory || target == fs::file_type::symlink;
}

} // namespace

Problem EntryInTheWayOfTree(const fs::path& audioFrom, const fs::path& audioTo)
{
    // A list of folders still to see, so that a deep tree takes no deep
    // recursion.
    std::vector<std::pair<fs::path, fs::path>> folders{{audioFrom, audioTo}};
    while (!folders.empty()) {
        const auto [source, target] = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(source, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path name = it->path().filename();
            std::error_code typeError;
            const fs::file_type sourceType = it->symlink_status(typeError).type();
            const fs::file_type targetType = KindAt(target / name);
            if (typeError || targetType == fs::file_type::not_found)
                continue;
            if (sourceType == fs::file_type::directory) {
                if (targetType == fs::file_type::directory)
                    folders.emplace_back(source / name, target / name);
                else if (!FolderFits(targetType))
                    return wxString::Format("%s is in the way of the package's folder %s: it "
                                            "is not a folder. Move it away, then install "
                                            "again.",
                                            DisplayName(target / name),
                                            DisplayName(source / name));
            } else if (targetType == fs::file_type::directory) {
                return wxString::Format("%s is in the way of the package's file %s: it is a "
                                        "folder. Move it away, then install again.",
                                        DisplayName(target / name), DisplayName(source / name));
            }
        }
    }
    return {};
}
