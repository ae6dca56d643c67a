#include "install/names/display_name.h"

#include <climits>

#include <wx/strconv.h>

#include "install/names/shown_text.h"
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

namespace {

wxString FromShown(const std::string& shown)
{
    // ShownUtf8 and its kind give well-formed UTF-8 only.
    return wxString::FromUTF8(shown.data(), shown.size());
}

#ifdef _WIN32
// The bytes in the system's ANSI code page; nothing for a byte sequence
// that the code page does not define (a lone lead byte in a double-byte
// code page, say).
std::optional<std::wstring> WideFromAnsi(std::string_view bytes)
{
    if (bytes.empty())
        return std::wstring();
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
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

// One character of the ANSI code page at the start of `rest`, for
// ShownCodePage: its length and UTF-16 units, 0 when the code page defines
// none there. One or two bytes in the code pages Windows uses as ANSI ones,
// except UTF-8 (a choice of Windows 10 and later).
std::size_t AnsiCharacterAt(std::string_view rest, std::u16string& units)
{
    static const UINT codePage = ::GetACP();
    std::size_t length = 1;
    if (codePage == CP_UTF8) {
        char32_t c = 0;
        length = WellFormedUtf8Length(rest, c);
        if (length == 0)
            return 0;
    } else if (::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(rest[0]))) {
        length = 2;
        if (rest.size() < 2)
            return 0;
    }
    wchar_t wide[4];
    const int count = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, rest.data(),
                                            static_cast<int>(length), wide, 4);
    if (count <= 0)
        return 0;
    units.assign(wide, wide + count);
    return length;
}
#endif

} // namespace

wxString DisplayName(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::wstring& native = path.native();
    return FromShown(ShownUtf16(std::u16string(native.begin(), native.end()), true));
#else
    return FromShown(ShownUtf8(path.native(), false));
#endif
}

wxString DisplayNameBytes(std::string_view bytes)
{
#ifdef _WIN32
    return FromShown(ShownCodePage(bytes, true, AnsiCharacterAt));
#else
    return FromShown(ShownUtf8(bytes, false));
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
    return converted.empty() ? DisplayName(path) : converted;
#endif
}
