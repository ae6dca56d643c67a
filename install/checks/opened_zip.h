#pragma once

#include <filesystem>

// Windows' Explorer runs a program from inside a zip file by extracting that
// one file into a folder of its own in the user's temporary folder,
// `Temp<n>_<zip file name>` (with the zip's folders below it), and starting
// it there: the rest of the package stays in the zip.

// Whether `folder` is such a folder, or lies in one, in `temporaryFolder`.
// Names are compared as Windows compares them, whatever the letter case.
bool IsInOpenedZip(const std::filesystem::path& folder,
                   const std::filesystem::path& temporaryFolder);

// The user's temporary folder, where Explorer makes those folders, by its
// long name (GetTempPathW may give a short 8.3 one); empty where there is
// no Explorer.
std::filesystem::path ExplorerTemporaryFolder();
