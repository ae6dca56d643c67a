#include "install/display_name.h"

#include <wx/strconv.h>

namespace {

wxString EscapeInvalidUtf8(const std::string& bytes)
{
    wxString shown;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Take the longest valid prefix, then show one offending byte.
        std::size_t end = bytes.size();
        wxString part;
        while (end > start) {
            part = wxString::FromUTF8(bytes.data() + start, end - start);
            if (!part.empty())
                break;
            --end;
        }
        shown += part;
        start = end;
        if (start < bytes.size()) {
            shown += wxString::Format("\\x%02X", static_cast<unsigned char>(bytes[start]));
            ++start;
        }
    }
    return shown;
}

} // namespace

wxString DisplayName(const std::filesystem::path& path)
{
#ifdef _WIN32
    return wxString(path.wstring());
#else
    const std::string& bytes = path.native();
    wxString shown = wxString::FromUTF8(bytes.data(), bytes.size());
    if (shown.empty() && !bytes.empty())
        shown = EscapeInvalidUtf8(bytes);
    return shown;
#endif
}

std::filesystem::path PathFromWxString(const wxString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.ToStdWstring());
#else
    const wxScopedCharBuffer converted = text.fn_str();
    if (converted.length() > 0 || text.empty())
        return std::filesystem::path(std::string(converted.data(), converted.length()));
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::filesystem::path(std::string(utf8.data(), utf8.length()));
#endif
}

std::filesystem::path PathFromNameBytes(const std::string& bytes)
{
#ifdef _WIN32
    return std::filesystem::u8path(bytes);
#else
    return std::filesystem::path(bytes);
#endif
}

wxString WxStringFromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return wxString(path.wstring());
#else
    const wxString converted(path.c_str(), *wxConvFileName);
    return converted.empty() ? DisplayName(path) : converted;
#endif
}
