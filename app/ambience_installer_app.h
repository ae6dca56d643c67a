#pragma once

#include <wx/app.h>

// The installer's application object: it shows the installer window and
// leaves the rest to wxWidgets' event loop. The command line is ignored.
class AmbienceInstallerApp : public wxApp {
    wxDECLARE_CLASS(AmbienceInstallerApp);
    wxDECLARE_EVENT_TABLE();

public:
    AmbienceInstallerApp();
    ~AmbienceInstallerApp() override;

    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(AmbienceInstallerApp);
