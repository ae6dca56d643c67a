#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <wx/string.h>

#include "install/names/problem.h"

// Whether the file systems an install writes to have room for it, checked
// before its first change, so that a package too large for the disk is
// refused with the sizes instead of copied until the disk is full and then
// undone. (Another program can still fill the disk meanwhile: the install's
// undo is for that.)

// Something the install writes: `bytes` of new content into `folder`, and,
// where it replaces a file or a tree, the `replacedBytes` that stay on the
// disk beside the new content until the commit (as a kept copy, where the
// file system has no hard links).
struct PlannedWrite {
    std::filesystem::path folder; // exists: the new content's parent folder
    std::uint64_t bytes = 0;
    std::uint64_t replacedBytes = 0;
    std::uint64_t entries = 1; // files, folders and links made
};

// A file system's free space and the size of its allocation unit.
struct FileSystemSpace {
    std::uint64_t freeBytes = 0;  // what this process may still use
    std::uint64_t blockBytes = 0; // a file's size is rounded up to it
};

// What a file system holding `folder` has; an error where it cannot be told.
std::error_code SpaceOf(const std::filesystem::path& folder, FileSystemSpace& space);

// None when every file system has room for what is written there (with a
// block of the file system for each entry, more than rounding each file up
// to whole blocks takes), otherwise the message for
// the user with how much is needed and free, in MB or GB. A file system
// whose free space cannot be told is not refused: the install's undo
// covers it.
Problem ProblemWithFreeSpace(const std::vector<PlannedWrite>& writes);

// A write with what the system says of the file system that holds its
// folder: which one it is (writes with the same `fileSystem` share its
// room) and what that has (`freeBytes` UINT64_MAX where it cannot be told).
struct PlannedWriteOn {
    PlannedWrite write;
    std::string fileSystem;
    FileSystemSpace space;
};

// The decision of ProblemWithFreeSpace, once the system has been asked:
// each file system's free space (as its first write was told it) against
// the new bytes, the replaced bytes and a block for each entry of every
// write there.
Problem ProblemWithFreeSpaceOn(const std::vector<PlannedWriteOn>& writes);

// The bytes and entries of a tree as an install copies it (regular files'
// sizes, links not followed), and the size of its largest file; nothing
// where there is no tree.
struct CopiedTreeSize {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t largestFile = 0;
    std::uint64_t deepest = 0; // folders from the tree down to its deepest, the tree included

    void Add(std::uint64_t fileBytes)
    {
        bytes += fileBytes;
        largestFile = std::max(largestFile, fileBytes);
    }
};
// `tree` is followed if it is a link only where `followLink` says so: the
// package's own folder may be one; what an install replaces is never
// measured through one.
CopiedTreeSize MeasureTreeToCopy(const std::filesystem::path& tree, bool followLink = true);

// A size as a person reads it: "850.3 MB", "4.2 GB" (decimal units, as
// GNOME and macOS show them), rounded up or down.
wxString FormatSize(std::uint64_t bytes, bool roundUp);
