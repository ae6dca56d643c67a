#pragma once

#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <string_view>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "install/names/shown_text.h"

// What every harness here shares: the toolkit set up once, its logging kept
// quiet, and a wxWidgets assert taken as a crash, since no input may reach
// one.
namespace fuzz {

inline void OnToolkitAssert(const wxString& file, int line, const wxString& func,
                            const wxString& cond, const wxString& msg)
{
    fprintf(stderr, "wxWidgets assert at %s:%d in %s: %s (%s)\n",
            static_cast<const char*>(file.utf8_str()), line,
            static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
            static_cast<const char*>(msg.utf8_str()));
    abort();
}

inline void SetUpToolkit()
{
    static wxInitializer toolkit;
    if (!toolkit.IsOk())
        abort();
    wxSetAssertHandler(OnToolkitAssert);
    // Refusals and mending warnings would flood the fuzzer's output.
    delete wxLog::SetActiveTarget(new wxLogBuffer);
    wxLog::EnableLogging(false);
}

// Where a harness makes its files: in memory where there is a tmpfs for it,
// as every run writes and the mending flushes (syncfs) each time.
inline std::filesystem::path ScratchFolder()
{
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error))
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// Stops the run, naming what does not hold, when `holds` is false.
inline void Check(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "does not hold: %s\n", what);
        abort();
    }
}

inline std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Whether a message or shown name is text that GTK, Pango and D-Bus take.
inline bool IsWellFormedUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t c = 0;
        const std::size_t length = WellFormedUtf8Length(bytes.substr(at), c);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace fuzz
