#include "window/stored_install_location.h"

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

bool ReadStoredInstallDir(wxString& installDir)
{
#ifdef __WXMSW__
    // Humwell keeps Humwell.ini in the user's home folder and in the Windows
    // folder (wxFileConfig would look in the application data folders), and
    // writes it in the system's code page (wxFileConfig would take a file
    // that is not UTF-8 as Latin-1).
    const wxString name = "Humwell.ini";
    wxFileConfig config("Humwell", "Kestrane", wxFileName(wxGetHomeDir(), name).GetFullPath(),
                        wxFileName(wxGetOSDirectory(), name).GetFullPath(),
                        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                        wxConvAuto(wxFONTENCODING_SYSTEM));
#else
    // wxFileConfig keeps this store in ~/.Humwell and /etc/Humwell.conf.
    wxFileConfig config("Humwell", "Kestrane");
#endif
    return config.Read("General/InstallDir", &installDir);
}
