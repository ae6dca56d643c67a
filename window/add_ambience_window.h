#pragma once

#include <wx/frame.h>

#include "install/install_ambience.h"
#include "window/folder_prompt.h"
#include "window/window_ids.h"

class wxTextCtrl;
class InstallProgress;

// How the application makes the window: a close box but no minimize or
// maximize box, and a border that can be dragged.
constexpr long kInstallerWindowStyle = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER;
inline const wxSize kInstallerWindowSize(400, 250);
wxString InstallerWindowTitle();

// The installer's only window: it names the folder it will install into,
// lets the user choose another with Browse, and installs on Install.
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

protected:
    // Runs the install itself; the click handler keeps the window still and
    // reports the outcome around it.
    virtual InstallOutcome PerformInstall(InstallProgress& progress);

    wxString m_installDir;  // Humwell's folder: stored, or chosen with Browse
    wxString m_sourceDir;   // the package root: the installer's own folder
    wxTextCtrl* m_locationText = nullptr; // owned by the window tree
    FolderPrompt m_folderPrompt = AskForHumwellFolder;
};
