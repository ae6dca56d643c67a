#include "window/stored_install_location.h"

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

namespace {

// A value as wxFileConfig writes it (and so as Humwell does): in quotes when
// it begins with a quote or begins or ends with a space, and with each
// backslash doubled. A value with a backslash that is not one of a pair was
// written by hand, with single backslashes between its folders
// (`C:\Humwell`, `\\server\share\Humwell`), and reads as written. A folder's
// name holds no control character and no quote, so `\t`, `\n`, `\r` and `\"`
// are a separator before a folder's name (`C:\new`), never an escape.
// wxFileConfig's own unescaping would drop every lone backslash and turn
// those into a tab, a new line or a quote.
wxString StoredValue(wxString raw)
{
    if (raw.StartsWith("\"")) {
        raw.erase(0, 1);
        if (raw.EndsWith("\""))
            raw.RemoveLast();
    }
    wxString unescaped;
    unescaped.reserve(raw.length());
    for (auto i = raw.begin(); i != raw.end(); ++i) {
        if (*i == '\\') {
            if (i + 1 == raw.end() || *(i + 1) != '\\')
                return raw;
            ++i;
        }
        unescaped += *i;
    }
    return unescaped;
}

} // namespace

bool ReadStoredInstallDir(wxString& installDir)
{
    // Read as written, backslashes and quotes and references to environment
    // variables untouched: StoredValue undoes the writing, and the references
    // are expanded after it, as wxFileConfig does after its own unescaping.
    const long style = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE
        | wxCONFIG_USE_NO_ESCAPE_CHARACTERS;
#ifdef __WXMSW__
    // Humwell keeps Humwell.ini in the user's home folder and in the Windows
    // folder (wxFileConfig would look in the application data folders), and
    // writes it in the system's code page (wxFileConfig would take a file
    // that is not UTF-8 as Latin-1).
    const wxString name = "Humwell.ini";
    wxFileConfig config("Humwell", "Kestrane", wxFileName(wxGetHomeDir(), name).GetFullPath(),
                        wxFileName(wxGetOSDirectory(), name).GetFullPath(), style,
                        wxConvAuto(wxFONTENCODING_SYSTEM));
#else
    // wxFileConfig keeps this store in ~/.Humwell and /etc/Humwell.conf.
    wxFileConfig config("Humwell", "Kestrane", wxString(), wxString(), style);
#endif
    config.SetExpandEnvVars(false);
    wxString raw;
    if (!config.Read("General/InstallDir", &raw))
        return false;
    installDir = wxExpandEnvVars(StoredValue(raw));
    return true;
}
