#pragma once

// An install among the ambiences Humwell has already: what it would take
// from them, seen before any change. Names are compared as Windows compares
// them (windows_limits.h), on every system, since Humwell runs on Windows
// and its folder may be copied there.

#include <filesystem>
#include <string_view>

#include "install/format/package_description.h"
#include "install/names/problem.h"

// Against the ambiences that Humwell's list (its bytes, `list`) names, other
// than the package's own (the same name, byte for byte, which a reinstall
// replaces): a data file that the list gives to another ambience, also in
// another letter case; an ambience name that differs from a listed one only
// in letter case; an ambience folder inside a listed one's, or holding one.
// The list records no image: an existing image `images/<name>` is taken as
// another ambience's where its name without its extension is that of the
// other's data file (storm.png beside storm.dat), the one pairing a name can
// tell. None when the package takes nothing from them.
Problem ClashWithListedAmbiences(std::string_view list, const PackageDescription& description,
                                 const std::filesystem::path& imagesFolder);

// Against what Humwell's folder holds: an entry beside the data file, the
// image or the audio folder (or a folder on the audio folder's way) whose
// name differs from the package's only in letter case, which Windows takes
// for the same entry.
Problem CaseClashInHumwellFolder(const std::filesystem::path& installDir,
                                 const PackageDescription& description);
