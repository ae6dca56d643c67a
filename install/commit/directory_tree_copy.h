#pragma once

#include <filesystem>

class StagedInstall;

// Copies the folder `source`, with every file, folder and symbolic link
// beneath it (hidden ones included), into `destination`, which is made if it
// is missing; its parent must exist. Existing files are replaced, existing
// folders are used as they are. Links are made anew with the same target and
// never followed. Names are copied byte for byte.
//
// Returns false when anything failed; every failure is in the wxLog,
// and a missing source is logged as "<source>/ does not exist.  Can not copy
// directory." The copy stops at the first failure: the changes go through
// `staging`, which undoes them all.
bool CopyDirectoryTree(const std::filesystem::path& source,
                       const std::filesystem::path& destination, StagedInstall& staging);
