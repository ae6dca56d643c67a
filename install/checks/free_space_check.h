#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <wx/string.h>

#include "install/checks/room_count.h"
#include "install/fs/measured_sizes.h"
#include "install/names/problem.h"

// Whether the file systems an install writes to have room for it, checked
// before its first change, so that a package too large for the disk is
// refused with the sizes instead of copied until the disk is full and then
// undone. (Another program can still fill the disk meanwhile: the install's
// undo is for that.)

// A file system's free space and how it allocates room.
struct FileSystemSpace {
    // What this process may still use: for root too, never the blocks the
    // file system keeps for root (statvfs's f_bavail).
    std::uint64_t freeBytes = 0;
    Allocation allocation;
};

// What a file system holding `folder` has; an error where it cannot be told.
std::error_code SpaceOf(const std::filesystem::path& folder, FileSystemSpace& space);

// The room an install needs on one file system, as counted, against what is
// free there (`freeBytes` UINT64_MAX where it cannot be told: not refused,
// the install's undo covers it).
struct RoomOnFileSystem {
    std::filesystem::path folder; // the first folder written to there, for the message
    std::uint64_t freeBytes = 0;
    std::uint64_t neededBytes = 0;
};

// None when every file system has the room the install needs there,
// otherwise the message for the user with how much is needed and free, in
// MB or GB.
Problem ProblemWithRoom(const std::vector<RoomOnFileSystem>& rooms);

// The room an install needs on each file system it writes to, one count for
// each, asked of the system once per file system.
class RoomOnDisks {
public:
    // The count for the file system that holds the existing `folder`; null
    // where the system cannot tell which one that is.
    RoomCount* For(const std::filesystem::path& folder);
    std::vector<RoomOnFileSystem> Rooms() const;

private:
    struct Disk {
        std::filesystem::path folder;
        FileSystemSpace space;
        RoomCount count;
    };
    std::map<std::string, Disk> m_disks;
};

// The bytes and entries of a tree as an install copies it (regular files'
// sizes, links not followed), and the size of its largest file; nothing
// where there is no tree.
struct CopiedTreeSize {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t largestFile = 0;
    std::uint64_t deepest = 0; // folders from the tree down to its deepest, the tree included
    // What the install's journal records of the entries the copy adds
    // (MeasureTreeToCopyInto only).
    std::uint64_t journalBytes = 0;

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

// The same measure of the package's `tree`, and what copying it into
// `into` (which may exist: an ambience installed already) adds to the disk,
// counted into `room`: each file the package has, new or replacing one of
// Humwell's (whose old version `room` keeps by a link or a copy), each
// folder made, the names the install adds to each folder, temporary ones
// included. A file in `into` that the package does not have costs nothing.
// `into` is never followed if it is a link, nor anything below it.
// Where the tree is a package's, held (held_package.h), its folders are
// opened through the package and `sizes`, where given, gets the size of each
// regular file (POSIX; nothing on Windows).
CopiedTreeSize MeasureTreeToCopyInto(const std::filesystem::path& tree,
                                     const std::filesystem::path& into, RoomCount& room,
                                     MeasuredSizes* sizes = nullptr);

// The size of the package's regular file `file`, looked at in its folder as
// the package is held, never through a link (0 for anything else), kept in
// `sizes` (POSIX; on Windows only the size, by the path).
std::uint64_t MeasurePackageFile(const std::filesystem::path& file, MeasuredSizes& sizes);

// Counts into `room` the old version of what the install replaces at
// `target` (nothing where there is nothing), never followed if it is a link.
void CountOldVersionOf(const std::filesystem::path& target, RoomCount& room);

// A size as a person reads it: "850.3 MB", "4.2 GB" (decimal units, as
// GNOME and macOS show them), rounded up or down.
wxString FormatSize(std::uint64_t bytes, bool roundUp);
