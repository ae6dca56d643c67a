#pragma once

// The pieces file_io_windows.cpp and held_folder_windows.cpp share: each
// works on names relative to a folder handle (nt_file_windows.h). Windows
// only.

#include <filesystem>
#include <string_view>
#include <system_error>

#include <windows.h>

#include "install/fs/file_io.h"

class PackageAccess;

namespace windows_file {

// FlushFileBuffers of an open file or folder, a change the observer sees
// (change_observer.h) as `change`, which may fail it without the flush.
std::error_code FlushBuffers(HANDLE handle, const char* change);

// CopyFileContents (file_io.h) of `fromName` in the folder `fromFolder` to
// the new file `toName` in `toFolder`. The source is opened itself, never
// through a link (a reparse point there gives
// std::errc::too_many_symbolic_link_levels), and must be a file. From a
// package's folder (`package`) it is opened through the package and must be
// a file its room check measured, of the size measured
// (FileIoError::SourceChanged otherwise, before anything is made).
// `asUser`: the source is the package's, opened with the user's token
// (package_reader_windows.h); the new file is made without it.
std::error_code CopyAt(HANDLE fromFolder, const std::filesystem::path& fromName, HANDLE toFolder,
                       const std::filesystem::path& toName, const ByteCounter& onPiece,
                       const PackageAccess* package, bool asUser);

// HeldFolder::WriteNewFile (held_folder.h) of the new file `name` in `folder`.
std::error_code WriteNewFileAt(HANDLE folder, const std::filesystem::path& name,
                               std::string_view bytes);

// HeldFolder::ReplaceKeepingOld (held_folder.h) of names in `folder`.
std::error_code ReplaceKeepingOldAt(HANDLE folder, const std::filesystem::path& staged,
                                    const std::filesystem::path& target,
                                    const std::filesystem::path& kept, bool& keptOld);

// HeldFolder::CopyLink (held_folder.h) of `link` in `fromFolder` to the new `to` in
// `toFolder`: the reparse point is copied as it is, read with the user's
// token where `fromPackage`.
std::error_code CopyLinkAt(HANDLE fromFolder, const std::filesystem::path& link, HANDLE toFolder,
                           const std::filesystem::path& to, bool fromPackage);

} // namespace windows_file
