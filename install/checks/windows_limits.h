#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>

#include <wx/string.h>

#include "install/names/problem.h"

// What Windows cannot hold, checked before an install changes anything, so
// that an install is refused instead of failing half-way or leaving files
// that Windows shows as others. The names are checked on every system (a
// Humwell folder may be copied between Windows and another system); the
// lengths of paths matter only on Windows.

// Windows' calls take a path of MAX_PATH (260) characters at most, its
// terminating null included (Humwell and the installer use no \\?\ paths),
// and a folder's path leaves room for an 8.3 name below it (CreateDirectoryW).
inline constexpr std::size_t kWindowsLongestFilePath = 259;
inline constexpr std::size_t kWindowsLongestFolderPath = 247;

// Why Windows cannot hold `name` (one component) as the name of a file or
// folder (a reason to embed in a message): none when it can. A device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, with any extension: "aux.wav" is AUX), a trailing dot or blank
// (Windows drops it), one of < > : " | ? * \ or a control character.
Problem WindowsProblemWithName(const std::filesystem::path& name);

// Whether Windows takes two names for one: equal in letter case as its file
// systems compare names (CompareStringOrdinal, ignoring case, on Windows;
// the Unicode simple case folding elsewhere).
int CompareNamesAsWindows(const std::filesystem::path& a, const std::filesystem::path& b);
inline bool SameNameOnWindows(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return CompareNamesAsWindows(a, b) == 0;
}

// The length Windows counts for a path: its UTF-16 code units.
std::size_t WindowsPathLength(const std::filesystem::path& path);

// The audio tree copied from `audioFrom` to `audioTo`, and the files
// `others` (data file, image, list), against Windows' lengths: each final
// path, and each path that an entry has while the install runs (a new file
// or folder under its temporary name beside its target, a new folder's tree
// inside it, a replaced file's old content under its kept name beside it;
// temporary_names.h). Entries of Humwell's folder are looked up to tell new
// from replaced. None when all fit, otherwise the message for the user,
// naming the first path too long and its length.
Problem PathTooLongForWindows(const std::filesystem::path& audioFrom,
                              const std::filesystem::path& audioTo,
                              std::initializer_list<std::filesystem::path> others);

// Where `target` exists under another name than its own, the message for
// the user: on Windows an 8.3 alias ("MORNIN~1") names another folder or
// file (GetLongPathNameW tells its name). None elsewhere.
Problem ShortNameAliasOf(const std::filesystem::path& target);
