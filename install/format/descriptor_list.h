#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One entry of the list: the ambience's name and its data file, the line
// split at its first ':' (neither name may hold one). Views into the list.
struct ListedAmbience {
    std::string_view name;
    std::string_view dataFile;
};

// The entries of the list, in its order. A line without ':' is no entry; a
// UTF-8 byte-order mark before the first line is no part of its name.
std::vector<ListedAmbience> ListedAmbiences(std::string_view list);

// The list's new bytes once `ambienceName` is listed with `entry` (its
// DescriptorEntry): nothing when `entry` is a line of the list already; else
// the first line that lists the ambience under another data file holds the
// entry instead, in its place and with its own terminator, so that an
// ambience keeps one line; else the entry is appended as
// AppendDescriptorEntry does. Every other byte stays as it is.
std::optional<std::string> ListWithEntry(std::string_view list, std::string_view ambienceName,
                                         std::string_view entry);
