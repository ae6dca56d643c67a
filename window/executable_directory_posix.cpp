/*
 * Takes the folder from the /proc/self/exe link on Linux, and from wxWidgets' standard paths
 * elsewhere or when that link cannot be read.
 */
#include "window/executable_directory.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "install/names/display_name.h"

std::filesystem::path ExecutableDirectory()
{
#ifdef __linux__
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return executable.parent_path();
#endif
    const wxFileName fromToolkit(wxStandardPaths::Get().GetExecutablePath());
    return PathFromWxString(fromToolkit.GetPath());
}
