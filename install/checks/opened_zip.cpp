/*
 * Tells from the path alone whether a folder belongs to a zip that Explorer opened: it must lie
 * below the temporary folder, and the first component under that must have Explorer's form. The
 * temporary folder is wanted by its long name because components are compared as text, where a
 * short name would not match its long one.
 */
#include "install/checks/opened_zip.h"

#include <cwctype>
#include <iterator>
#include <string>
#include <vector>

#include "install/names/display_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The components of a path, without the empty one a trailing separator gives.
std::vector<wxString> Components(const fs::path& path)
{
    std::vector<wxString> components;
    for (const fs::path& component : path.lexically_normal()) {
        if (!component.empty())
            components.push_back(WxStringFromPath(component));
    }
    return components;
}

bool IsOpenedZipFolderName(const wxString& name)
{
    if (!name.Lower().StartsWith("temp"))
        return false;
    // Digits start after the four letters of "temp". In "Temp1_rain.zip" i stops at 5, on the
    // underscore, with a name after it; "Temp_rain.zip" and "Temp1_" fail.
    std::size_t i = 4;
    const std::size_t digits = i;
    while (i < name.length() && std::iswdigit(static_cast<wint_t>(name[i].GetValue())))
        ++i;
    // Temp<n>_ and the zip file's name.
    return i > digits && i + 1 < name.length() && name[i] == '_';
}

} // namespace

bool IsInOpenedZip(const fs::path& folder, const fs::path& temporaryFolder)
{
    const std::vector<wxString> temporary = Components(temporaryFolder);
    const std::vector<wxString> inside = Components(folder);
    // An empty temporary folder would match every path, and the component read after the loop
    // exists only when `folder` is the longer.
    if (temporary.empty() || inside.size() <= temporary.size())
        return false;
    for (std::size_t i = 0; i < temporary.size(); ++i) {
        if (!inside[i].IsSameAs(temporary[i], false))
            return false;
    }
    return IsOpenedZipFolderName(inside[temporary.size()]);
}

fs::path ExplorerTemporaryFolder()
{
#ifdef _WIN32
    wchar_t shortName[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, shortName);
    if (length == 0 || length > MAX_PATH)
        return {};
    std::wstring longName(32768, L'\0');
    const DWORD longLength = ::GetLongPathNameW(shortName, longName.data(),
                                                static_cast<DWORD>(longName.size()));
    if (longLength == 0 || longLength >= longName.size())
        return fs::path(shortName);
    longName.resize(longLength);
    return fs::path(longName);
#else
    return {};
#endif
}
