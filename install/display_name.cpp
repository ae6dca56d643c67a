/*
 * Converts between paths, raw name bytes and toolkit strings, with separate branches for Windows,
 * where paths are wide, and for other systems, where they are bytes. Text for display falls back
 * to escaping what will not convert, so one bad byte does not hide the rest of a name. Conversions
 * to a path never escape, since an escaped name would denote another file.
 */
#include "install/display_name.h"

#include <climits>

#include <wx/strconv.h>
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

namespace {

// Shows the bytes that `convert` cannot take as \xNN, one at a time.
template <class Convert>
wxString EscapeUnconvertible(std::string_view bytes, Convert convert)
{
    wxString shown;
    std::size_t start = 0;
    // For the bytes "ab", 0xFF, "c", the first pass shows "ab" and \xFF, the second shows "c".
    // Each pass consumes at least one byte, so the loop ends.
    while (start < bytes.size()) {
        // Take the longest convertible prefix, then show one offending byte.
        std::size_t end = bytes.size();
        wxString part;
        while (end > start) {
            part = convert(bytes.substr(start, end - start));
            if (!part.empty())
                break;
            --end;
        }
        shown += part;
        start = end;
        if (start < bytes.size()) {
            // The cast keeps a byte above 0x7F from being sign-extended into a longer hex number.
            shown += wxString::Format("\\x%02X", static_cast<unsigned char>(bytes[start]));
            ++start;
        }
    }
    return shown;
}

#ifdef _WIN32
// The bytes in the system's ANSI code page; nothing for a byte sequence
// that the code page does not define (a lone lead byte in a double-byte
// code page, say).
std::optional<std::wstring> WideFromAnsi(std::string_view bytes)
{
    // MultiByteToWideChar fails for a length of 0, so empty input is answered here and not taken
    // for an error.
    if (bytes.empty())
        return std::wstring();
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    // The first call only measures; the second fills a buffer of that length.
    const int length =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                              length)
        != length)
        return std::nullopt;
    return wide;
}

wxString FromAnsi(std::string_view bytes)
{
    const std::optional<std::wstring> wide = WideFromAnsi(bytes);
    // Failure becomes an empty string, which the callers tell from an empty name by checking the
    // input.
    return wide ? wxString(*wide) : wxString();
}
#else
wxString FromUtf8(std::string_view bytes)
{
    return wxString::FromUTF8(bytes.data(), bytes.size());
}
#endif

} // namespace

wxString DisplayName(const std::filesystem::path& path)
{
#ifdef _WIN32
    return wxString(path.native());
#else
    const std::string& bytes = path.native();
    wxString shown = FromUtf8(bytes);
    if (shown.empty() && !bytes.empty())
        shown = EscapeUnconvertible(bytes, FromUtf8);
    return shown;
#endif
}

wxString DisplayNameBytes(std::string_view bytes)
{
#ifdef _WIN32
    wxString shown = FromAnsi(bytes);
    if (shown.empty() && !bytes.empty())
        shown = EscapeUnconvertible(bytes, FromAnsi);
    return shown;
#else
    return DisplayName(std::filesystem::path(std::string(bytes)));
#endif
}

std::filesystem::path PathFromWxString(const wxString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.ToStdWstring());
#else
    const wxScopedCharBuffer converted = text.fn_str();
    // An empty result for text that is not empty means the file name conversion failed; UTF-8 is
    // used then.
    if (converted.length() > 0 || text.empty())
        return std::filesystem::path(std::string(converted.data(), converted.length()));
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::filesystem::path(std::string(utf8.data(), utf8.length()));
#endif
}

std::optional<std::filesystem::path> PathFromNameBytes(std::string_view bytes)
{
#ifdef _WIN32
    std::optional<std::wstring> wide = WideFromAnsi(bytes);
    if (!wide)
        return std::nullopt;
    return std::filesystem::path(std::move(*wide));
#else
    return std::filesystem::path(std::string(bytes));
#endif
}

wxString WxStringFromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return wxString(path.native());
#else
    const wxString converted(path.c_str(), *wxConvFileName);
    // An empty result is a failed conversion or an empty path; DisplayName suits both.
    return converted.empty() ? DisplayName(path) : converted;
#endif
}
