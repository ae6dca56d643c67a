#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <wx/string.h>

#include "install/format/package_description.h"
#include "install/names/problem.h"

// Names in a package that would land on Humwell's own files or on the
// installer's temporary names. Both are refused before any change: a data
// file named like the list would be copied over it, and an entry named
// like a temporary one would be taken for a leftover and removed by the
// next install.

// A name as Windows resolves it, for comparisons: trailing dots and blanks
// dropped, letters in one case. Used everywhere, so that a package that
// cannot be installed on Windows is refused on every system alike.
std::string WindowsResolvedName(std::string_view component);

// The components of a name as the description and the list give it, split
// at "/" and "\\" alike (an empty one for each separator doubled or at an
// end).
std::vector<std::string_view> NameComponents(std::string_view name);

// None when the description's names are free to use, otherwise the message
// for the user that names the clash. Names Windows cannot hold are refused
// here too on other systems (on Windows, ParsePackageDescription does).
Problem ClashInDescription(const PackageDescription& description);

// The same for every entry beneath the package's audio folder, and also
// names that Windows cannot hold or would take for one another
// (windows_limits.h), on every system: the folder may be copied between
// Windows and another system with Humwell.
Problem ClashInAudioFolder(const std::filesystem::path& audioFolder);
