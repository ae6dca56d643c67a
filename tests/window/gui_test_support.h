#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/weakref.h>

#include "install/progress/install_progress.h"
#include "tests/install/test_support.h"
#include "window/add_ambience_window.h"

class InstallProgressDialog;

namespace test {

// The installer window as the application makes it, with its actions
// (WindowActions) replaceable by the fields below.
class TestWindow : public AddAmbienceWindow {
public:
    TestWindow();
    const wxString& SourceDir() const { return PackageRoot(); }
    void SetSourceDir(const wxString& dir) { SetPackageRoot(dir); }
    wxTextCtrl* LocationText() const;
    void SetFolderPrompt(FolderPrompt prompt) { Actions().folderPrompt = std::move(prompt); }
    // Runs around the real install step, on the install's thread, when set.
    std::function<InstallOutcome(InstallProgress&, std::function<InstallOutcome(InstallProgress&)>)>
        aroundInstall;
    // Answers in place of the write probe, when set: the folder of
    // Humwell's that refuses writes, or nothing.
    std::function<std::optional<fs::path>(const wxString&)> folderRefusingWrites;
#ifdef _WIN32
    // Starts the elevated installer in place of ShellExecuteExW, when set.
    std::function<unsigned long(const std::wstring&, void**)> launchElevated;
#endif
    // Sends a button's click as wxWidgets does, from the button itself.
    void Click(int buttonId);
    // Long enough for the tests' largest install (20,000 files) under wine on
    // a machine busy with other work: a test that gives up while its install
    // runs leaves wxLog suspended for the tests after it.
    static constexpr long kLongestInstallMs = 300000;
    // Clicks Install and runs the event loop until the install has ended and
    // its outcome has been reported, calling `everyTurn` at each turn of the
    // loop, and tells whether a progress dialog was shown meanwhile. False
    // if it had not ended after kLongestInstallMs. The window may be
    // deleted by then.
    bool InstallAndWait(const std::function<void()>& everyTurn = {},
                        bool* progressDialogShown = nullptr);
    // Presses the progress dialog's Cancel button, as the user does.
    void PressCancel();
};

#ifdef _WIN32
// The exit code of this test program started as an elevated instance whose
// hand-over is refused (StartHandedOverInstall's Refused): the installer
// then ends without a window.
inline constexpr int kRefusedHandOverExitCode = 3;

// A token (a HANDLE) as the tests tell tokens apart: primary or
// impersonation, and the privileges it has enabled, by name.
std::string TokenShown(void* token);
// The token this thread acts with: the one it impersonates, or "its
// process's" where it impersonates none.
std::string ThreadTokenShown();
#endif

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

// A message box whose text holds `expected`; answered with OK, after
// calling `whenShown`.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    explicit ExpectMessageBox(const wxString& expected, long icon = 0,
                              std::function<void()> whenShown = {})
        : m_expected(expected), m_icon(icon), m_whenShown(std::move(whenShown)) {}
protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
private:
    wxString m_expected;
    long m_icon;
    std::function<void()> m_whenShown;
};

// Deletes the windows that were destroyed, as wxWidgets' idle time does.
void DeletePendingWindows();

inline const char kSuccess[] = "Humwell Ambience successfully installed. Please reload Humwell.";

// A package and a Humwell folder, and the window set to install one into
// the other.
struct InstallWindowTest : ::testing::Test {
    InstallWindowTest() = default;
    // With the package and Humwell's folder in a folder made in `parent`.
    explicit InstallWindowTest(const fs::path& parent) : fixture(parent) {}
    ScopedHome home;
    InstallFixture fixture;
    TestWindow* window = new TestWindow;
    // The event loop that waits for an install deletes a destroyed window.
    wxWeakRef<wxWindow> alive = window;

    void SetUp() override
    {
        window->SetSourceDir(fixture.package.string());
        window->SetInstallDir(fixture.humwell.string());
    }
    void TearDown() override
    {
        if (!Closed())
            window->Destroy();
        DeletePendingWindows();
    }
    bool Closed() const { return !alive || wxTheApp->IsScheduledForDestruction(window); }
    bool ButtonsEnabled() const
    {
        return window->FindWindow(ID_BROWSE_BUTTON)->IsEnabled()
            && window->FindWindow(ID_INSTALL_BUTTON)->IsEnabled();
    }
};

// Runs wxWidgets' event loop until `done` answers true; false when it
// still did not after `timeoutMs`.
bool RunEventLoopUntil(const std::function<bool()>& done, long timeoutMs = 60000);

// Passes everything on to the window's receiver, slowing each file and each
// piece down, so that an install lasts long enough to watch; it counts what
// is reported, and what is reported once a cancel has been asked for. The
// install's thread calls it; the test's thread reads the counts.
class SlowedProgress : public InstallProgress {
public:
    explicit SlowedProgress(int msPerFile, int msPerPiece = 0)
        : m_msPerFile(msPerFile), m_msPerPiece(msPerPiece) {}
    // Runs `install` with this in front of the window's receiver.
    InstallOutcome Run(InstallProgress& shown,
                       const std::function<InstallOutcome(InstallProgress&)>& install);

    std::atomic<int> files{0}, pieces{0};
    std::atomic<int> reportsAfterCancel{0};
    std::atomic<bool> commitStarted{false};
    // True from just before the window hears of the install in place until
    // `atInstalled` has returned: the install's thread has not gone on.
    std::atomic<bool> insideInstalled{false};
    // Called on the install's thread once the commit has begun, and once
    // the install is in place and on the disk, after the window has heard.
    std::function<void()> atCommit, atInstalled;

    void OnStart(std::uint64_t total) override { m_shown->OnStart(total); }
    void OnFile(const fs::path& source) override;
    void OnBytes(std::uint64_t done) override;
    bool CancelRequested() override { return m_shown->CancelRequested(); }
    void OnWaitingForOtherInstall() override { m_shown->OnWaitingForOtherInstall(); }
    void OnCommitStarted() override;
    FileInUseAnswer OnFileInUseAtCommit(const FileInUseAtCommit& inUse) override
    {
        return m_shown->OnFileInUseAtCommit(inUse);
    }
    void OnInstalled() override;

private:
    InstallProgress* m_shown = nullptr;
    int m_msPerFile, m_msPerPiece;
};

} // namespace test
