#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <wx/string.h>

// File names on POSIX are bytes, not text; on Windows they are UTF-16, and
// the names in a package file are bytes of the system's ANSI code page.
// These helpers are the only places where a path crosses between the
// wxString, a package's bytes and the file system. None of them
// throws.

// The path as text for messages and the log, escaped as shown_text.h says:
// a byte that is not part of well-formed UTF-8 is shown as \xNN, a control,
// invisible or look-alike character as \u{NNNN}, a backslash in a POSIX name
// as \\, so that a message never loses, garbles or disguises a name, and
// always holds text that GTK and D-Bus take. Linear in the path's length.
wxString DisplayName(const std::filesystem::path& path);

// A name from a package file as text for messages, also when it names no
// path on this system. On Windows its bytes are read in the ANSI code page,
// and a byte that the code page defines no character for is shown as \xNN.
wxString DisplayNameBytes(std::string_view bytes);

// A path held in a wxString (the configuration, the folder dialog).
std::filesystem::path PathFromWxString(const wxString& text);

// A name taken byte for byte from a package file. On POSIX the bytes are the
// name. On Windows they are read in the system's ANSI code page, as the
// narrow programs that packages were made for read them, so that a package
// names the same files it always did; nothing when they are not text in that
// code page.
std::optional<std::filesystem::path> PathFromNameBytes(std::string_view bytes);

// A path as a wxString that converts back to the same path, where wxWidgets'
// file name conversion (wxConvFileName) allows it.
wxString WxStringFromPath(const std::filesystem::path& path);
