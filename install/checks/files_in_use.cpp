#include "install/checks/files_in_use.h"

#include <utility>

#include "install/format/path_below.h"
#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

// What is at `path`, not following a link; none when nothing is there or it
// cannot be looked at.
fs::file_type KindAt(const fs::path& path)
{
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return error ? fs::file_type::none : type;
}

bool Exists(fs::file_type type)
{
    return type != fs::file_type::none && type != fs::file_type::not_found;
}

// Every entry of Humwell's audio tree that the copy of `from` into `to` puts
// a file or a link over; walked by a list of folders still to see, so that
// a deep tree takes no deep recursion.
void AddReplacedInTree(const fs::path& from, const fs::path& to, std::vector<fs::path>& files)
{
    std::vector<std::pair<fs::path, fs::path>> folders{{from, to}};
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
            if (typeError || !Exists(targetType))
                continue;
            if (sourceType == fs::file_type::directory) {
                if (targetType == fs::file_type::directory)
                    folders.emplace_back(source / name, target / name);
            } else if (targetType != fs::file_type::directory) {
                files.push_back(target / name);
            }
        }
    }
}

// `file` by its path in Humwell's folder, with backslashes between its
// folders as Humwell's users know them from Windows.
wxString ShownInHumwell(const fs::path& installDir, const fs::path& file)
{
    const std::optional<PathBelow> below = SplitBelow(installDir, file);
    if (!below)
        return DisplayName(file);
    const fs::path& relative = below->relative;
#ifdef _WIN32
    // Its separators are backslashes already, shown by Windows' rules.
    return DisplayName(relative);
#else
    // A backslash inside a POSIX name is shown as \\, so that a single one
    // shown is a separator.
    wxString shown;
    for (const fs::path& component : relative) {
        if (!shown.empty())
            shown += '\\';
        shown += DisplayName(component);
    }
    return shown;
#endif
}

} // namespace

std::vector<fs::path> FilesAnInstallReplaces(const std::vector<fs::path>& files,
                                             const fs::path& audioFrom, const fs::path& audioTo)
{
    std::vector<fs::path> replaced;
    for (const fs::path& file : files) {
        const fs::file_type type = KindAt(file);
        if (Exists(type) && type != fs::file_type::directory)
            replaced.push_back(file);
    }
    if (KindAt(audioTo) == fs::file_type::directory)
        AddReplacedInTree(audioFrom, audioTo, replaced);
    return replaced;
}

wxString FileInUseMessage(const fs::path& installDir, const fs::path& file,
                          const wxString& program, FileInUseMet met)
{
    const wxString shown = ShownInHumwell(installDir, file);
    // At the commit the copy is whole, under temporary names: Retry puts it
    // in place, Cancel undoes it.
    const wxString then = met == FileInUseMet::BeforeTheCopy
        ? wxString("click Install again.")
        : wxString("click Retry to finish the install, or Cancel to undo it and leave Humwell's "
                   "folder as it was.");
    if (program.empty())
        return wxString::Format("Another program is using '%s'. Close it and %s", shown, then);
    return wxString::Format("%s is using '%s'. Close %s and %s", program, shown, program, then);
}

Problem ProblemWithFilesInUse(const fs::path& installDir, const std::vector<fs::path>& files)
{
    for (const fs::path& file : files) {
        const FileHolder holder = HolderOf(file);
        if (holder.held)
            return FileInUseMessage(installDir, file, holder.program);
    }
    return {};
}
