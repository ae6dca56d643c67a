#include "window/add_ambience_window.h"

#include <wx/button.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "install/display_name.h"
#include "install/file_io.h"
#include "window/background_install.h"
#include "window/fitting_message.h"
#include "window/stored_install_location.h"

#ifndef __WXMSW__
#include "app/ambience_installer.xpm"
#endif

IMPLEMENT_CLASS(addAmbienceWindow, wxFrame)

BEGIN_EVENT_TABLE(addAmbienceWindow, wxFrame)
    EVT_BUTTON(ID_BROWSE_BUTTON, addAmbienceWindow::OnBrowseClick)
    EVT_BUTTON(ID_INSTALL_BUTTON, addAmbienceWindow::OnInstallClick)
    EVT_THREAD(ID_INSTALL_ENDED, addAmbienceWindow::OnInstallEnded)
    EVT_CLOSE(addAmbienceWindow::OnCloseWindow)
END_EVENT_TABLE()

wxSize InstallerWindowSize()
{
    // Before the window exists: the DPI of the screen it opens on.
    return wxWindow::FromDIP(kInstallerWindowSize, nullptr);
}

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
#ifdef __WXMSW__
    // Every size the executable's icon resource holds, so that the title bar
    // and the taskbar take the one that fits their DPI.
    SetIcons(wxIconBundle("appicon", nullptr));
#else
    SetIcon(wxICON(ambience_installer));
#endif
    // wxStandardPaths' data directory is the executable's folder only on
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
                                    wxSize(FromDIP(300), -1), wxTE_READONLY);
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

namespace {

const char kNotInstalled[] = "The ambience was not installed.\n\n";

void ShowError(wxWindow* parent, const wxString& message)
{
    wxMessageBox(MessageThatFits(message), wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_ERROR,
                 parent);
}

} // namespace

void addAmbienceWindow::SetButtonsEnabled(bool enabled)
{
    FindWindow(ID_BROWSE_BUTTON)->Enable(enabled);
    FindWindow(ID_INSTALL_BUTTON)->Enable(enabled);
}

void addAmbienceWindow::OnInstallClick(wxCommandEvent& event)
{
    event.Skip();
    if (m_install)
        return; // one install at a time; the button is disabled meanwhile

    // The quick checks here too, for the ambience's name; the install
    // repeats them, as Humwell's folder may change in between, and walks
    // the audio tree, which would keep the GUI thread for as long as the
    // package has files.
    PackageDescription description;
    const wxString problem = QuickCheckInstall(PathFromWxString(m_sourceDir),
                                               PathFromWxString(m_installDir), description);
    if (!problem.empty()) {
        ShowError(this, kNotInstalled + problem);
        return;
    }

    SetButtonsEnabled(false);
    // What the install logs is shown after the message that reports its
    // outcome, as the reasons for it.
    wxLog::Suspend();
    m_install = std::make_unique<BackgroundInstall>(
        this, ID_INSTALL_ENDED, DisplayNameBytes(description.ambienceName),
        [this](InstallProgress& progress) { return PerformInstall(progress); });
    if (!m_install->Start()) {
        m_install.reset();
        wxLog::Resume();
        SetButtonsEnabled(true);
        ShowError(this, "The ambience was not installed: the installer could not start its "
                        "work. Humwell's folder has been left as it was.");
    }
}

void addAmbienceWindow::OnInstallEnded(wxThreadEvent&)
{
    // None is running after a close that could not wait for this event; the
    // thread's end comes while the success is shown, once it is in place.
    if (m_install && !m_showingSuccess)
        EndInstall();
}

void addAmbienceWindow::OnCloseWindow(wxCloseEvent& event)
{
    if (!m_install) {
        event.Skip(); // wxWidgets' own close: the window is destroyed
        return;
    }
    if (m_showingSuccess) {
        // Installed: the window closes once its message is answered.
        if (event.CanVeto())
            event.Veto();
        else
            m_install->Finish(); // the session is ending: the tidying up ends first
        return;
    }
    // Undo the install first; the window closes once that is done.
    m_closeWhenInstallEnds = true;
    m_install->Cancel();
    if (event.CanVeto()) {
        event.Veto();
        return;
    }
    EndInstall(); // the session is ending: wait for the undoing here
}

void addAmbienceWindow::EndInstall()
{
    const bool shown = m_install->Installed();
    if (shown) {
        // In place and on the disk: the user hears so at once, while the
        // install's thread removes the old files it kept for undoing.
        InstallOutcome installed;
        installed.result = InstallOutcome::Result::Installed;
        m_install->CloseDialog();
        m_showingSuccess = true;
        ShowOutcome(installed, m_closeWhenInstallEnds);
        m_showingSuccess = false;
    }
    const InstallOutcome outcome = m_install->Finish();
    m_install.reset();
    SetButtonsEnabled(true);
    if (!shown)
        ShowOutcome(outcome, m_closeWhenInstallEnds);
    // wxLog shows the logged reasons once this handler returns.
    wxLog::Resume();
    if (outcome.result == InstallOutcome::Result::Installed || m_closeWhenInstallEnds)
        Destroy();
}

void addAmbienceWindow::ShowOutcome(const InstallOutcome& outcome, bool closing)
{
    switch (outcome.result) {
    case InstallOutcome::Result::Installed:
        wxMessageBox("Humwell Ambience successfully installed. Please reload Humwell.");
        break;
    case InstallOutcome::Result::Refused:
        // Nothing was changed: a window being closed need not say why.
        if (!closing)
            ShowError(this, kNotInstalled + outcome.message);
        break;
    case InstallOutcome::Result::Failed:
        ShowError(this,
                  outcome.humwellUnchanged
                      ? "The ambience was not installed: a step of the install failed, and "
                        "Humwell's folder has been left as it was. The details follow."
                      : "The ambience was not installed: a step of the install failed, and "
                        "undoing it left some files behind in Humwell's folder. The details "
                        "follow.");
        break;
    case InstallOutcome::Result::Cancelled:
        if (!outcome.humwellUnchanged) {
            ShowError(this, "The ambience was not installed because the install was cancelled, "
                            "and undoing it left some files behind in Humwell's folder. The "
                            "details follow.");
        } else if (!closing) {
            // Closing the window was the request: it closes without a word.
            wxMessageBox("The ambience was not installed because the install was cancelled. "
                         "Humwell's folder has been left as it was.",
                         wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_INFORMATION, this);
        }
        break;
    }
}
