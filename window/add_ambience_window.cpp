#include "window/add_ambience_window.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "install/display_name.h"
#include "install/file_io.h"
#include "window/install_progress_dialog.h"
#include "window/stored_install_location.h"

IMPLEMENT_CLASS(addAmbienceWindow, wxFrame)

BEGIN_EVENT_TABLE(addAmbienceWindow, wxFrame)
    EVT_BUTTON(ID_BROWSE_BUTTON, addAmbienceWindow::OnBrowseClick)
    EVT_BUTTON(ID_INSTALL_BUTTON, addAmbienceWindow::OnInstallClick)
END_EVENT_TABLE()

wxString InstallerWindowTitle()
{
    return _("Humwell: Add Ambience");
}

addAmbienceWindow::addAmbienceWindow() = default;

addAmbienceWindow::addAmbienceWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

addAmbienceWindow::~addAmbienceWindow() = default;

bool addAmbienceWindow::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style)
{
    wxFrame::Create(parent, id, caption, pos, size, style);
    // The toolkit's data directory is the executable's folder only on
    // Windows, so the package root comes from the executable's own path.
    m_sourceDir = WxStringFromPath(ExecutableDirectory());
    CreateControls();
    Centre(wxBOTH);
    return true;
}

void addAmbienceWindow::CreateControls()
{
    wxPanel* panel = new wxPanel(this, ID_MAIN_PANEL, wxDefaultPosition, wxDefaultSize,
                                 wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    panel->SetBackgroundColour(wxColour(168, 200, 225));

    wxBoxSizer* outerSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(outerSizer);
    outerSizer->Add(5, 5, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    wxStaticBox* groupBox = new wxStaticBox(panel, wxID_ANY, _("Humwell Install Location"),
                                            wxDefaultPosition, wxDefaultSize, 0);
    wxStaticBoxSizer* groupSizer = new wxStaticBoxSizer(groupBox, wxVERTICAL);
    outerSizer->Add(groupSizer, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    wxBoxSizer* innerSizer = new wxBoxSizer(wxVERTICAL);
    groupSizer->Add(innerSizer, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    // The minimum size follows the text's best size by default since 3.0.
    wxStaticText* explanation = new wxStaticText(
        panel, wxID_STATIC,
        _("Hi There. If you hit Install, I will install this \nambience to the location shown "
          "below. \nIf this is not the location of your Humwell, \nplease point me to the right "
          "place."),
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    innerSizer->Add(explanation, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    // Read-only: the install goes exactly where the field says, and only
    // Browse changes that.
    m_locationText = new wxTextCtrl(panel, ID_LOCATION_TEXT, wxEmptyString, wxDefaultPosition,
                                    wxSize(300, -1), wxTE_READONLY);
    innerSizer->Add(m_locationText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    innerSizer->Add(buttonRow, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    wxButton* browseButton = new wxButton(panel, ID_BROWSE_BUTTON, _("Browse"));
    buttonRow->Add(browseButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    wxButton* installButton = new wxButton(panel, ID_INSTALL_BUTTON, _("Install"));
    buttonRow->Add(installButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    if (ReadStoredInstallDir(m_installDir))
        m_locationText->SetValue(m_installDir);
}

void addAmbienceWindow::OnBrowseClick(wxCommandEvent& event)
{
    wxString chosen;
    if (m_folderPrompt(this, m_installDir, chosen)) {
        m_installDir = chosen;
        m_locationText->SetValue(m_installDir);
        if (!wxFileExists(m_installDir + "/Humwell.exe"))
            wxMessageBox("Warning, Humwell.exe not found in this location");
    }
    event.Skip();
}

InstallOutcome addAmbienceWindow::PerformInstall(InstallProgress& progress)
{
    return InstallAmbience(PathFromWxString(m_sourceDir), PathFromWxString(m_installDir),
                           &progress);
}

void addAmbienceWindow::OnInstallClick(wxCommandEvent& event)
{
    InstallOutcome outcome;
    {
        // The progress dialog lets the toolkit run while files are copied:
        // no second Install or Browse may start meanwhile.
        wxWindow* browse = FindWindow(ID_BROWSE_BUTTON);
        wxWindow* install = FindWindow(ID_INSTALL_BUTTON);
        browse->Disable();
        install->Disable();
        InstallProgressDialog progress(this);
        outcome = PerformInstall(progress);
        browse->Enable();
        install->Enable();
    }

    switch (outcome.result) {
    case InstallOutcome::Result::Installed:
        wxMessageBox("Humwell Ambience successfully installed. Please reload Humwell.");
        Destroy();
        break;
    case InstallOutcome::Result::Refused:
        wxMessageBox("The ambience was not installed.\n\n" + outcome.message, wxMessageBoxCaptionStr,
                     wxOK | wxCENTRE | wxICON_ERROR, this);
        break;
    case InstallOutcome::Result::Failed:
        // The toolkit shows the logged reasons once this handler returns.
        wxMessageBox(outcome.humwellUnchanged
                         ? "The ambience was not installed: a step of the install failed, and "
                           "Humwell's folder has been left as it was. The details follow."
                         : "The ambience was not installed: a step of the install failed, and "
                           "undoing it left some files behind in Humwell's folder. The details "
                           "follow.",
                     wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_ERROR, this);
        break;
    case InstallOutcome::Result::Cancelled:
        wxMessageBox(outcome.humwellUnchanged
                         ? "The ambience was not installed because the install was cancelled. "
                           "Humwell's folder has been left as it was."
                         : "The ambience was not installed because the install was cancelled, "
                           "and undoing it left some files behind in Humwell's folder. The "
                           "details follow.",
                     wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_ERROR, this);
        break;
    }
    event.Skip();
}
