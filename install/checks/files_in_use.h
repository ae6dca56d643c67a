#pragma once

#include <filesystem>
#include <vector>

#include <wx/string.h>

#include "install/names/problem.h"

// Humwell's files that another program holds open, found before an install
// changes anything.
//
// A running Humwell holds its audio files open without FILE_SHARE_DELETE,
// and Windows then renames nothing over them: an install that found out
// only in its commit would have copied the whole package first, and undone
// it. So each file of Humwell's folder that the install will replace is
// tried first for the access its commit needs, and one that another
// program holds refuses the install before any change, naming the file
// and, where Windows can tell, the program. POSIX has no mandatory locks:
// there nothing is ever held.

// The files that an install replaces: those of `files` (the data file, the
// image, and the list when it gets new content) that exist and are no
// folder, then every entry below `audioTo` that is no folder and that the
// package's audio folder `audioFrom` has an entry of the same name for that
// is no folder either (the copy puts a file or a link over it). Folders are
// gone into only where both sides have a real folder, not a link: the copy
// uses an existing folder as it is and puts a folder over nothing else.
// What cannot be looked at is left out, for the install to meet.
std::vector<std::filesystem::path> FilesAnInstallReplaces(
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& audioFrom,
    const std::filesystem::path& audioTo);

// Whether another program holds a file so that it cannot be renamed over.
struct FileHolder {
    bool held = false;
    // The holder's name as the system tells it (Restart Manager's
    // strAppName), shown as names are; empty when it cannot tell.
    wxString program;
};

// Tries `file` for the access a rename over it needs (files_in_use_windows.cpp;
// files_in_use_posix.cpp finds nothing).
FileHolder HolderOf(const std::filesystem::path& file);

// When a held file is met: by the check before the copy, which changes
// nothing and can be clicked again, or by the commit, which has the whole
// copy staged and asks whether to try again or to undo.
enum class FileInUseMet { BeforeTheCopy, AtTheCommit };

// What the user is told of `file` in Humwell's folder `installDir`, held by
// `program` (empty: unknown): the file by its path in Humwell's folder,
// with backslashes, and what to do. The same words whenever it is met, but
// for what to click.
wxString FileInUseMessage(const std::filesystem::path& installDir,
                          const std::filesystem::path& file, const wxString& program,
                          FileInUseMet met = FileInUseMet::BeforeTheCopy);

// The message for the first of `files` that another program holds; none
// when none is held.
Problem ProblemWithFilesInUse(const std::filesystem::path& installDir,
                              const std::vector<std::filesystem::path>& files);
