#pragma once

#include <filesystem>
#include <string_view>

#include <wx/string.h>

#include "install/package_description.h"

// Names in a package that would land on Humwell's own files or on the
// installer's temporary names. Both are refused before any change: a data
// file named like the list would be copied over it, and an entry named
// like a temporary one would be taken for a leftover and removed by the
// next install.

// A name as Windows resolves it, for comparisons: trailing dots and blanks
// dropped, letters in one case. Used everywhere, so that a package that
// cannot be installed on Windows is refused on every system alike.
std::string WindowsResolvedName(std::string_view component);

// Empty when the description's names are free to use, otherwise the message
// for the user that names the clash.
wxString ClashInDescription(const PackageDescription& description);

// The same for every entry beneath the package's audio folder.
wxString ClashInAudioFolder(const std::filesystem::path& audioFolder);
