#pragma once

#include <memory>

#include <wx/frame.h>

#include "install/install_ambience.h"
#include "window/folder_prompt.h"
#include "window/window_ids.h"

class wxTextCtrl;
class wxThreadEvent;
class BackgroundInstall;
class InstallProgress;

// How the application makes the window: a close box but no minimize or
// maximize box, and a border that can be dragged.
constexpr long kInstallerWindowStyle = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER;
// The window's size in DIPs; InstallerWindowSize gives it in pixels at the
// screen's DPI, so that the window holds the same at every scaling (the
// executable's manifest makes it per-monitor DPI aware, and wxWidgets
// rescales the window when it moves to a monitor of another DPI).
inline const wxSize kInstallerWindowSize(400, 250);
wxSize InstallerWindowSize();
wxString InstallerWindowTitle();

// The installer's only window: it names the folder it will install into,
// lets the user choose another with Browse, and installs on Install. The
// install runs on a thread of its own, so that the window stays alive; it
// can be cancelled from its progress dialog, and closing the window cancels
// it too.
class addAmbienceWindow : public wxFrame {
    DECLARE_CLASS(addAmbienceWindow)
    DECLARE_EVENT_TABLE()

public:
    addAmbienceWindow();
    addAmbienceWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos, const wxSize& size, long style);
    ~addAmbienceWindow() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    void OnBrowseClick(wxCommandEvent& event);
    void OnInstallClick(wxCommandEvent& event);
    void OnInstallEnded(wxThreadEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    // Whether an install is running (or being undone).
    bool IsInstalling() const { return m_install != nullptr; }

protected:
    // Runs the install itself, on the install's thread; the window keeps
    // its buttons disabled and reports the outcome around it. The two
    // folders do not change while it runs.
    virtual InstallOutcome PerformInstall(InstallProgress& progress);
    BackgroundInstall* RunningInstall() const { return m_install.get(); }

    wxString m_installDir;  // Humwell's folder: stored, or chosen with Browse
    wxString m_sourceDir;   // the package root: the installer's own folder
    wxTextCtrl* m_locationText = nullptr; // owned by the window tree
    FolderPrompt m_folderPrompt = AskForHumwellFolder;

private:
    void SetButtonsEnabled(bool enabled);
    // Reports an install that has ended, or that is in place and on the
    // disk while its thread still tidies up, and closes the window when the
    // install succeeded or a close was waiting for it.
    void EndInstall();
    // The message for the user, if there is one to give.
    void ShowOutcome(const InstallOutcome& outcome, bool closing);

    std::unique_ptr<BackgroundInstall> m_install; // while an install runs
    bool m_closeWhenInstallEnds = false;
    bool m_showingSuccess = false; // while the thread may still be tidying up
};
