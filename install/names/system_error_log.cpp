#include "install/names/system_error_log.h"

#include <wx/intl.h>
#include <wx/log.h>

namespace {

// Whether wxWidgets' own texts for system error codes (wxSysErrorMsgStr)
// explain `error`: they are for the numbers that GetLastError() gives on
// Windows and errno on POSIX.
bool ToolkitExplains(const std::error_code& error)
{
    if (error.category() == std::system_category())
        return true;
#ifdef _WIN32
    return false;
#else
    return error.category() == std::generic_category();
#endif
}

} // namespace

wxString ErrorReason(const std::error_code& error)
{
    return ToolkitExplains(error) ? wxSysErrorMsgStr(error.value()) : wxString(error.message());
}

void LogSystemError(const std::error_code& error, const wxString& message)
{
    // "%s" keeps a "%" in a path from being read as a format.
    if (ToolkitExplains(error))
        wxLogSysError(error.value(), "%s", message);
    else
        wxLogError("%s", message + wxString::Format(_(" (error %ld: %s)"), long(error.value()),
                                                    ErrorReason(error)));
}
