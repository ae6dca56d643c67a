#pragma once

#include <filesystem>
#include <optional>

// Whether this user may make an install's changes in Humwell's folder
// `installDir`: in each folder an install writes into (data, images and
// audio), a file is made under a name of the installer's own
// (`.humwell-install-<id>-probe`, see temporary_names.h) and gone again at
// once. Nothing lasting changes: on Windows the file is opened with
// FILE_FLAG_DELETE_ON_CLOSE, so the system removes it however the process
// ends; on Linux it is made with O_TMPFILE and has no name at all, and
// where the file system has no O_TMPFILE it is unlinked as soon as it is
// made (a kill in between leaves an empty file under the installer's
// prefix, which names nothing Humwell lists and no install takes up).
//
// Returns the first of those folders in which the system refused the file
// for want of permission (access denied, EACCES, EPERM or EROFS). Any other
// error, a folder that is missing for one, counts as no refusal here: the
// install's own checks name that.
std::optional<std::filesystem::path> FolderRefusingWrites(const std::filesystem::path& installDir);

// Whether the system refused the probe's file in `folder` for want of
// permission; the one folder FolderRefusingWrites looks at.
bool RefusesWrites(const std::filesystem::path& folder);
