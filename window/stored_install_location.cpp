#include "window/stored_install_location.h"

#include <wx/fileconf.h>

bool ReadStoredInstallDir(wxString& installDir)
{
    // On Linux the toolkit keeps this store in ~/.Humwell and
    // /etc/Humwell.conf, on Windows in Humwell.ini files.
    wxFileConfig config("Humwell", "Kestrane");
    return config.Read("General/InstallDir", &installDir);
}
