#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/testing.h>

#include "tests/install/test_support.h"
#include "window/add_ambience_window.h"

namespace test {

// The installer window as the application makes it, with its state open
// to the tests and its install step replaceable.
class TestWindow : public addAmbienceWindow {
public:
    TestWindow();
    const wxString& InstallDir() const { return m_installDir; }
    void SetInstallDir(const wxString& dir) { m_installDir = dir; }
    const wxString& SourceDir() const { return m_sourceDir; }
    void SetSourceDir(const wxString& dir) { m_sourceDir = dir; }
    wxTextCtrl* LocationText() const { return m_locationText; }
    void SetFolderPrompt(FolderPrompt prompt) { m_folderPrompt = std::move(prompt); }
    // Runs around the real install step when set.
    std::function<InstallOutcome(InstallProgress&, std::function<InstallOutcome(InstallProgress&)>)>
        aroundInstall;
    // Sends a button's click as the toolkit does, from the button itself.
    void Click(int buttonId);

protected:
    InstallOutcome PerformInstall(InstallProgress& progress) override;
};

// Humwell's own configuration file in the user's home folder.
#ifdef _WIN32
inline constexpr char kUserConfigFileName[] = "Humwell.ini";
#else
inline constexpr char kUserConfigFileName[] = ".Humwell";
#endif

// A throw-away home folder for the test, with Humwell's configuration file
// holding `config` (none when empty).
class ScopedHome {
public:
    explicit ScopedHome(const std::string& config = {});
    ~ScopedHome();
    const fs::path& path() const { return m_home.path(); }
private:
    TempDir m_home;
    std::optional<wxString> m_previous;
};

// A message box whose text holds `expected`; answered with OK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    explicit ExpectMessageBox(const wxString& expected, long icon = 0)
        : m_expected(expected), m_icon(icon) {}
protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
private:
    wxString m_expected;
    long m_icon;
};

// Whether the progress dialog is on the screen. On Windows the toolkit shows
// the system's own task dialog, from a thread of its own, in its place.
bool IsOnScreen(wxProgressDialog* dialog);

// Deletes the windows that were destroyed, as the toolkit's idle time does.
void DeletePendingWindows();

} // namespace test
