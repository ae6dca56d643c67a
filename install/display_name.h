#pragma once

#include <filesystem>
#include <string>

#include <wx/string.h>

// File names on POSIX are bytes, not text. These helpers are the only places
// where a path crosses between the toolkit's strings and the file system.

// The path as text for messages and the log. Bytes that are not UTF-8 are
// shown as \xNN, so that a message never loses or garbles a name silently.
wxString DisplayName(const std::filesystem::path& path);

// A path held in a toolkit string (the configuration, the folder dialog).
std::filesystem::path PathFromWxString(const wxString& text);

// A name taken byte for byte from a package file.
std::filesystem::path PathFromNameBytes(const std::string& bytes);

// A path as a toolkit string that converts back to the same path, where the
// toolkit's file name conversion allows it.
wxString WxStringFromPath(const std::filesystem::path& path);
