#include "app/ambience_installer_app.h"

#include <wx/image.h>

#include "window/add_ambience_window.h"

IMPLEMENT_APP(AmbienceInstallerApp)

IMPLEMENT_CLASS(AmbienceInstallerApp, wxApp)

BEGIN_EVENT_TABLE(AmbienceInstallerApp, wxApp)
END_EVENT_TABLE()

AmbienceInstallerApp::AmbienceInstallerApp() = default;

AmbienceInstallerApp::~AmbienceInstallerApp() = default;

bool AmbienceInstallerApp::OnInit()
{
    // The base class's OnInit is not called: it would parse the command
    // line, and the installer takes nothing from it.
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    addAmbienceWindow* window =
        new addAmbienceWindow(nullptr, ID_ADD_AMBIENCE_WINDOW, InstallerWindowTitle(),
                              wxDefaultPosition, kInstallerWindowSize, kInstallerWindowStyle);
    window->Show(true);
    return true;
}

int AmbienceInstallerApp::OnExit()
{
    return wxApp::OnExit();
}
