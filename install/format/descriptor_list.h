#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/format/package_description.h"

// Humwell's list of installed ambiences, under its install folder.
inline constexpr char kDescriptorListPath[] = "data/descriptor.lst";
// The largest list an install reads: many thousand ambiences' lines. A
// larger file at the list's name (a link to a device, a giant put there by
// another user) refuses the install before it is read into memory.
inline constexpr std::uint64_t kLargestDescriptorList = 16 * 1024 * 1024;

// The list's entry for a package: ambience name, ":", data file name.
std::string DescriptorEntry(const PackageDescription& description);

// The list's new bytes with `entry` appended as its last line, ended by
// CR LF. Every byte already in the list stays as it is; a last line without
// a terminator gets CR LF before the entry. Nothing when the list holds the
// entry already, so that installing again does not list it twice.
std::optional<std::string> AppendDescriptorEntry(std::string_view list, std::string_view entry);
