#pragma once

#include <filesystem>
#include <system_error>

// The type of a listed folder entry, without following a link, taken from
// the listing itself where the file system gives one (no system call then).
// file_type::none when the type cannot be had.
std::filesystem::file_type ListedType(const std::filesystem::directory_entry& entry,
                                      std::error_code& error);
