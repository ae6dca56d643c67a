#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <wx/string.h>

#include "install/names/problem.h"

// The package description file, beside the installer in the package root.
inline constexpr char kPackageDescriptionFileName[] = "humwellinst.info";
// The largest description an install reads: three names and whatever notes
// follow them. Anything larger is no description and is not read whole.
inline constexpr std::uint64_t kLargestPackageDescription = 1024 * 1024;

// The first three lines of the package description file, byte for byte.
struct PackageDescription {
    std::string ambienceName;  // the audio folder, and the list entry's name
    std::string dataFileName;  // under data/
    std::string imageFileName; // under images/
};

// Reads the three values from the file's bytes. A UTF-8 byte-order mark at
// the start is not part of the ambience name; lines after the third are
// ignored. Returns no problem on success, otherwise the message for the user
// that says what is wrong.
Problem ParsePackageDescription(std::string_view bytes, PackageDescription& description);

// Whether a value names something inside the folder it is joined to: not
// empty, not absolute, no root or drive, no "." or ".." component, no
// control character. Returns no problem when it does, otherwise why not (a
// reason to embed in a message).
Problem ProblemWithRelativeName(std::string_view value);
