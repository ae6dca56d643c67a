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

#include "install/checks/write_access.h"
#include "install/names/display_name.h"
#include "window/background_install.h"
#ifdef __WXMSW__
#include "window/elevated_install.h"
#endif
#include "window/executable_directory.h"
#include "window/fitting_message.h"
#include "window/stored_install_location.h"

#ifndef __WXMSW__
#include "window/ambience_installer.xpm"
#endif

wxIMPLEMENT_CLASS(AddAmbienceWindow, wxFrame);

wxBEGIN_EVENT_TABLE(AddAmbienceWindow, wxFrame)
    EVT_BUTTON(ID_BROWSE_BUTTON, AddAmbienceWindow::OnBrowseClick)
    EVT_BUTTON(ID_INSTALL_BUTTON, AddAmbienceWindow::OnInstallClick)
    EVT_THREAD(ID_INSTALL_ENDED, AddAmbienceWindow::OnInstallEnded)
    EVT_THREAD(ID_ELEVATED_INSTALL_ENDED, AddAmbienceWindow::OnElevatedInstallEnded)
    EVT_CLOSE(AddAmbienceWindow::OnCloseWindow)
wxEND_EVENT_TABLE()

wxSize InstallerWindowSize()
{
    // Before the window exists: the DPI of the screen it opens on.
    return wxWindow::FromDIP(kInstallerWindowSize, nullptr);
}

wxString InstallerWindowTitle()
{
    return _("Humwell: Add Ambience");
}

wxString ExplanationText(bool windowsWillAsk)
{
    if (windowsWillAsk) {
        return _("Hi There. If you hit Install, I will install this \nambience to the location "
                 "shown below. \nWindows will ask for permission to install there. \nIf this "
                 "is not the location of your Humwell, \nplease point me to the right place.");
    }
    return _("Hi There. If you hit Install, I will install this \nambience to the location shown "
             "below. \nIf this is not the location of your Humwell, \nplease point me to the right "
             "place.");
}

WindowActions::WindowActions()
    : folderPrompt(AskForHumwellFolder)
    , folderRefusingWrites(FolderRefusingWrites)
    , install([](const std::filesystem::path& packageRoot, const std::filesystem::path& installDir,
                 InstallProgress& progress) {
        return InstallAmbience(packageRoot, installDir, &progress);
    })
#ifdef __WXMSW__
    , launchElevated(LaunchElevated)
#endif
{
}

AddAmbienceWindow::AddAmbienceWindow() = default;

AddAmbienceWindow::AddAmbienceWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

AddAmbienceWindow::~AddAmbienceWindow() = default;

bool AddAmbienceWindow::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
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
    if (!m_reportHandedOver)
        m_sourceDir = WxStringFromPath(ExecutableDirectory());
    CreateControls();
    Centre(wxBOTH);
    return true;
}

void AddAmbienceWindow::CreateControls()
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
    m_explanation = new wxStaticText(panel, wxID_STATIC, ExplanationText(false),
                                     wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    innerSizer->Add(m_explanation, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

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

    if (m_reportHandedOver) {
        // Humwell's configuration is the user's who handed the install over,
        // not necessarily this account's: the folder is the one handed over.
        m_locationText->SetValue(m_installDir);
    } else if (ReadStoredInstallDir(m_installDir)) {
        m_locationText->SetValue(m_installDir);
        UpdateWriteAccess();
    }
}

void AddAmbienceWindow::HandOver(const wxString& installDir, const wxString& packageRoot,
                                 std::function<void(bool)> report)
{
    m_installDir = installDir;
    m_sourceDir = packageRoot;
    m_reportHandedOver = std::move(report);
}

void AddAmbienceWindow::SetInstallDir(const wxString& installDir)
{
    m_installDir = installDir;
    if (m_locationText)
        m_locationText->SetValue(m_installDir);
}

void AddAmbienceWindow::StartHandedOverInstall()
{
    CallAfter([this] {
        wxCommandEvent click(wxEVT_BUTTON, ID_INSTALL_BUTTON);
        click.SetEventObject(FindWindow(ID_INSTALL_BUTTON));
        OnInstallClick(click);
    });
}

void AddAmbienceWindow::ReportHandedOver(bool installed)
{
    // The reasons an install logged are shown before the waiting window
    // hears, so that it stays disabled until the last message is answered.
    wxLog::FlushActive();
    m_reportHandedOver(installed);
    m_reportHandedOver = [](bool) {};
    Destroy();
}

std::optional<std::filesystem::path> AddAmbienceWindow::UpdateWriteAccess()
{
    const std::optional<std::filesystem::path> refusing =
        m_actions.folderRefusingWrites(PathFromWxString(m_installDir));
#ifdef __WXMSW__
    // Only Windows can raise the install's rights; elsewhere such a folder
    // is refused when Install is clicked.
    const bool needsElevation = refusing.has_value();
    if (needsElevation != m_needsElevation) {
        m_needsElevation = needsElevation;
        static_cast<wxButton*>(FindWindow(ID_INSTALL_BUTTON))->SetAuthNeeded(needsElevation);
        m_explanation->SetLabel(ExplanationText(needsElevation));
        FindWindow(ID_MAIN_PANEL)->Layout();
    }
#endif
    return refusing;
}

void AddAmbienceWindow::OnBrowseClick(wxCommandEvent& event)
{
    wxString chosen;
    if (m_actions.folderPrompt(this, m_installDir, chosen)) {
        m_installDir = chosen;
        m_locationText->SetValue(m_installDir);
        UpdateWriteAccess();
        if (!wxFileExists(m_installDir + "/Humwell.exe"))
            wxMessageBox("Warning, Humwell.exe not found in this location");
    }
    event.Skip();
}

InstallProgressDialog* AddAmbienceWindow::ProgressDialog() const
{
    return m_install ? m_install->Dialog() : nullptr;
}

namespace {

const char kNotInstalled[] = "The ambience was not installed.\n\n";

void ShowError(wxWindow* parent, const wxString& message)
{
    wxMessageBox(MessageThatFits(message), wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_ERROR,
                 parent);
}

} // namespace

void AddAmbienceWindow::SetButtonsEnabled(bool enabled)
{
    FindWindow(ID_BROWSE_BUTTON)->Enable(enabled);
    FindWindow(ID_INSTALL_BUTTON)->Enable(enabled);
}

void AddAmbienceWindow::OnInstallClick(wxCommandEvent& event)
{
    event.Skip();
    if (IsInstalling())
        return; // one install at a time; the button is disabled meanwhile

    // The quick checks here too, for the ambience's name; the install
    // repeats them, as Humwell's folder may change in between, and walks
    // the audio tree, which would keep the GUI thread for as long as the
    // package has files.
    PackageDescription description;
    const Problem problem = QuickCheckInstall(PathFromWxString(m_sourceDir),
                                              PathFromWxString(m_installDir), description);
    if (problem) {
        ShowError(this, kNotInstalled + problem.Message());
        if (m_reportHandedOver)
            ReportHandedOver(false);
        return;
    }
    const std::optional<std::filesystem::path> refusing = UpdateWriteAccess();
#ifdef __WXMSW__
    // A handed-over install never asks again: where even the administrator
    // may not write, the install fails and says why.
    if (refusing && !m_reportHandedOver) {
        InstallElevated();
        return;
    }
#else
    if (refusing) {
        // Nothing here raises the install's rights: refused before the
        // first change (the journal's) would fail for the same reason.
        ShowError(this, kNotInstalled
                            + wxString::Format("You may not make changes in %s: this account "
                                               "has no permission to write there. Nothing was "
                                               "changed. Choose a Humwell folder you can write "
                                               "to, or ask whoever owns this one.",
                                               DisplayName(*refusing)));
        return;
    }
#endif

    SetButtonsEnabled(false);
    // What the install logs is shown after the message that reports its
    // outcome, as the reasons for it.
    wxLog::Suspend();
    m_install = std::make_unique<BackgroundInstall>(
        this, ID_INSTALL_ENDED, DisplayNameBytes(description.ambienceName),
        [install = m_actions.install, packageRoot = PathFromWxString(m_sourceDir),
         installDir = PathFromWxString(m_installDir)](InstallProgress& progress) {
            return install(packageRoot, installDir, progress);
        });
    if (!m_install->Start()) {
        m_install.reset();
        wxLog::Resume();
        SetButtonsEnabled(true);
        ShowError(this, "The ambience was not installed: the installer could not start its "
                        "work. Humwell's folder has been left as it was.");
        if (m_reportHandedOver)
            ReportHandedOver(false);
    }
}

void AddAmbienceWindow::InstallElevated()
{
#ifdef __WXMSW__
    SetButtonsEnabled(false);
    auto elevated = std::make_unique<ElevatedInstall>(this, ID_ELEVATED_INSTALL_ENDED, m_installDir,
                                                      m_sourceDir);
    unsigned long error = 0;
    const ElevatedStart start = elevated->Start(
        [this](const std::wstring& executable, void** process) {
            return m_actions.launchElevated(this, executable, process);
        },
        error);
    switch (start) {
    case ElevatedStart::Started:
        // The elevated instance shows the install; this window waits for it.
        m_elevatedInstall = std::move(elevated);
        Disable();
        return;
    case ElevatedStart::Declined:
        SetButtonsEnabled(true);
        wxMessageBox("The ambience was not installed: administrator permission to install into "
                     "this folder was not given. Nothing was changed.",
                     wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_INFORMATION, this);
        return;
    case ElevatedStart::Failed:
        SetButtonsEnabled(true);
        ShowError(this, wxString::Format("The ambience was not installed: Windows did not start "
                                         "the installer with administrator permission (%s). "
                                         "Nothing was changed.",
                                         wxSysErrorMsgStr(error)));
        return;
    }
#endif
}

bool AddAmbienceWindow::WaitingForElevatedInstall() const
{
#ifdef __WXMSW__
    return m_elevatedInstall != nullptr;
#else
    return false;
#endif
}

void AddAmbienceWindow::OnElevatedInstallEnded(wxThreadEvent&)
{
#ifdef __WXMSW__
    if (!m_elevatedInstall)
        return;
    const ElevatedInstall::Outcome outcome = m_elevatedInstall->Finish();
    m_elevatedInstall.reset();
    Enable();
    SetButtonsEnabled(true);
    switch (outcome) {
    case ElevatedInstall::Outcome::Installed:
        // Told by the elevated instance; closed as after any success.
        Destroy();
        return;
    case ElevatedInstall::Outcome::NotInstalled:
        return; // the elevated instance showed why
    case ElevatedInstall::Outcome::NoWord:
        ShowError(this, "The installer that had administrator permission ended without saying "
                        "whether the ambience was installed. An install stopped on its way is put "
                        "right by the next install into this folder.");
        return;
    }
#endif
}

void AddAmbienceWindow::OnInstallEnded(wxThreadEvent&)
{
    // None is running after a close that could not wait for this event; the
    // thread's end comes while the success is shown, once it is in place.
    if (m_install && !m_showingSuccess)
        EndInstall();
}

void AddAmbienceWindow::OnCloseWindow(wxCloseEvent& event)
{
    if (WaitingForElevatedInstall() && event.CanVeto()) {
        // The elevated instance's progress dialog has its Cancel.
        event.Veto();
        return;
    }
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

void AddAmbienceWindow::EndInstall()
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
    if (m_reportHandedOver) {
        ReportHandedOver(outcome.result == InstallOutcome::Result::Installed || shown);
        return;
    }
    if (outcome.result == InstallOutcome::Result::Installed || m_closeWhenInstallEnds)
        Destroy();
}

void AddAmbienceWindow::ShowOutcome(const InstallOutcome& outcome, bool closing)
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
