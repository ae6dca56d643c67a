#include "app/ambience_installer_app.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "window/add_ambience_window.h"
#include "window/fitting_message.h"
#ifdef __WXMSW__
#include "window/elevated_install.h"
#endif

wxIMPLEMENT_APP(AmbienceInstallerApp);

wxIMPLEMENT_CLASS(AmbienceInstallerApp, wxApp);

wxBEGIN_EVENT_TABLE(AmbienceInstallerApp, wxApp)
wxEND_EVENT_TABLE()

namespace {

#ifdef NDEBUG
// Debian's wxWidgets, like the Windows build, keeps its asserts in a release
// build. One that still fires there is a fault for the log, never a dialog
// that asks the user whether to debug: it is written to the debug output
// (standard error, or the Windows debugger's output) and the installer
// goes on. Called on whichever thread the assert fired.
void LogToolkitAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg)
{
    wxMessageOutputDebug().Printf("wxWidgets assert \"%s\" failed in %s (%s:%d): %s\n", cond,
                                  func, file, line, msg);
}
#endif

} // namespace

AmbienceInstallerApp::AmbienceInstallerApp()
{
#ifdef NDEBUG
    // Before the toolkit is set up, so that no assert of its start-up is
    // shown either.
    wxSetAssertHandler(LogToolkitAssert);
#endif
}

AmbienceInstallerApp::~AmbienceInstallerApp() = default;

bool AmbienceInstallerApp::OnInit()
{
    // The base class's OnInit is not called: it would parse the command
    // line, and the installer takes nothing from it.
    // What an install logs is shown in message boxes that fit the screen.
    delete wxLog::SetActiveTarget(new FittingLogGui);
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

#ifdef __WXMSW__
    // Started elevated by the installer's own window: it installs what the
    // window handed over, and nothing else is shown; or, when the hand-over
    // is refused, it ends without a window.
    switch (StartHandedOverInstall()) {
    case HandOverStart::Taken:
        return true;
    case HandOverStart::Refused:
        return false;
    case HandOverStart::Ordinary:
        break;
    }
#endif

    AddAmbienceWindow* window =
        new AddAmbienceWindow(nullptr, ID_ADD_AMBIENCE_WINDOW, InstallerWindowTitle(),
                              wxDefaultPosition, InstallerWindowSize(), kInstallerWindowStyle);
    window->Show(true);
    return true;
}

int AmbienceInstallerApp::OnExit()
{
    return wxApp::OnExit();
}
