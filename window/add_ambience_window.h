#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/frame.h>

#include "install/install_ambience.h"
#include "window/folder_prompt.h"
#include "window/window_ids.h"

class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;
class BackgroundInstall;
class ElevatedInstall;
class InstallProgress;
class InstallProgressDialog;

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
// The window's explanation, which says so when Windows will ask for an
// administrator's permission to install into the folder shown.
wxString ExplanationText(bool windowsWillAsk);

// What the installer's window does outside itself, each a function: ask
// for Humwell's folder on Browse, look whether this user may write there,
// run the install (on the install's thread; the two folders do not change
// while it runs) and, on Windows, start an elevated installer
// (ShellExecuteExW, "runas": the Win32 error, 0 once it started, and its
// process handle). A window starts with the real ones; whoever makes it may
// put others in their place before the first click, as the window's tests
// do to watch, slow down or refuse what would happen.
struct WindowActions {
    WindowActions();
    FolderPrompt folderPrompt;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& installDir)>
        folderRefusingWrites;
    std::function<InstallOutcome(const std::filesystem::path& packageRoot,
                                 const std::filesystem::path& installDir,
                                 InstallProgress& progress)>
        install;
#ifdef __WXMSW__
    std::function<unsigned long(wxWindow* owner, const std::wstring& executable, void** process)>
        launchElevated;
#endif
};

// The installer's only window: it names the folder it will install into,
// lets the user choose another with Browse, and installs on Install. The
// install runs on a thread of its own, so that the window stays alive; it
// can be cancelled from its progress dialog, and closing the window cancels
// it too.
class AddAmbienceWindow : public wxFrame {
    wxDECLARE_CLASS(AddAmbienceWindow);
    wxDECLARE_EVENT_TABLE();

public:
    AddAmbienceWindow();
    AddAmbienceWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos, const wxSize& size, long style);
    ~AddAmbienceWindow() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    // Before Create, in an instance started elevated by another's window:
    // this window then installs `packageRoot` into `installDir` as handed
    // over, never reading Humwell's configuration, never elevating, and
    // stays hidden; what the install shows shows as from a shown window.
    // Each outcome goes to `report` (whether the ambience was installed)
    // and closes the window. StartHandedOverInstall begins the install.
    void HandOver(const wxString& installDir, const wxString& packageRoot,
                  std::function<void(bool installed)> report);
    void StartHandedOverInstall();

    void OnBrowseClick(wxCommandEvent& event);
    void OnInstallClick(wxCommandEvent& event);
    void OnInstallEnded(wxThreadEvent& event);
    void OnElevatedInstallEnded(wxThreadEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    // Whether an install is running (or being undone).
    bool IsInstalling() const { return m_install != nullptr || WaitingForElevatedInstall(); }

    // What the window does outside itself (see WindowActions).
    WindowActions& Actions() { return m_actions; }

    // The folder the window installs into, as its field shows it: read
    // from Humwell's configuration, chosen with Browse or handed over.
    const wxString& InstallDir() const { return m_installDir; }
    void SetInstallDir(const wxString& installDir);
    // The package's root: the installer's own folder, or the one handed over.
    const wxString& PackageRoot() const { return m_sourceDir; }
    void SetPackageRoot(const wxString& packageRoot) { m_sourceDir = packageRoot; }

    // Looks again whether the shown folder needs permission the user does
    // not have: on Windows the Install button then carries the UAC shield
    // and the explanation says that Windows will ask. Returns the folder
    // that refuses writes (install/checks/write_access.h).
    std::optional<std::filesystem::path> UpdateWriteAccess();
    // Whether Install will ask Windows for an administrator's permission.
    bool NeedsElevation() const { return m_needsElevation; }
    // The running install's progress dialog, once it is shown.
    InstallProgressDialog* ProgressDialog() const;

private:
    void SetButtonsEnabled(bool enabled);
    // Whether an elevated instance of the installer runs this window's
    // install (Windows).
    bool WaitingForElevatedInstall() const;
    // Hands the install to an elevated instance of the installer and waits
    // for it, disabled (Windows).
    void InstallElevated();
    // Tells the instance that handed this install over what came of it, and
    // closes.
    void ReportHandedOver(bool installed);
    // Reports an install that has ended, or that is in place and on the
    // disk while its thread still tidies up, and closes the window when the
    // install succeeded or a close was waiting for it.
    void EndInstall();
    // The message for the user, if there is one to give.
    void ShowOutcome(const InstallOutcome& outcome, bool closing);

    wxString m_installDir;  // Humwell's folder: stored, or chosen with Browse
    wxString m_sourceDir;   // the package root: the installer's own folder
    wxTextCtrl* m_locationText = nullptr; // owned by the window tree
    wxStaticText* m_explanation = nullptr;  // owned by the window tree
    WindowActions m_actions;
    std::unique_ptr<BackgroundInstall> m_install; // while an install runs
    bool m_closeWhenInstallEnds = false;
    bool m_showingSuccess = false; // while the thread may still be tidying up
    bool m_needsElevation = false;
#ifdef __WXMSW__
    std::unique_ptr<ElevatedInstall> m_elevatedInstall; // while one runs
#endif
    std::function<void(bool)> m_reportHandedOver;       // set by HandOver
};
