#pragma once

#include <system_error>

#include <wx/string.h>

// Errors reach the log as std::error_codes from two kinds of source: the
// system's own calls (Win32 codes on Windows, errno on POSIX) and the C++
// library (std::filesystem in libstdc++, the C runtime: glibc on Linux, the
// mingw-w64 C runtime on Windows), which gives errno values on every system. A
// value is only explained by the text of its own category: on Windows the same
// number means different things in each.

// The text that explains `error`, as the system that gave it words it.
wxString ErrorReason(const std::error_code& error);

// Logs `message` at error level with the reason appended the way wxLogSysError
// appends a system error's: "message (error 2: No such file or directory)".
void LogSystemError(const std::error_code& error, const wxString& message);
