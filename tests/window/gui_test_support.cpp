/*
 * Drives the installer window from the tests and stands in for the user, the disk and the system.
 * A test window wraps the window's real actions, clicks are sent straight to its buttons, and one
 * event loop helper turns until a condition holds. A progress receiver sits between the install's
 * thread and the window, slowing and counting reports before passing them on. On Windows, tokens
 * are also turned into text that tests can compare.
 */
#include "tests/window/gui_test_support.h"

#include <cstdlib>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "install/names/display_name.h"
#include "window/background_install.h"
#include "window/install_progress_dialog.h"


namespace test {

TestWindow::TestWindow()
    : AddAmbienceWindow(nullptr, ID_ADD_AMBIENCE_WINDOW, InstallerWindowTitle(),
                        wxDefaultPosition, InstallerWindowSize(), kInstallerWindowStyle)
{
    WindowActions& actions = Actions();
    // `real` copies the window's own action before the assignment replaces it, so the wrapper can
    // still reach it. The hook is looked up at each call, so a test may set or change it after the
    // window is made.
    actions.install = [this, real = actions.install](const fs::path& packageRoot,
                                                      const fs::path& installDir,
                                                      InstallProgress& progress) {
        // Holds the paths by reference, so `aroundInstall` must call it before returning and not
        // keep it.
        const auto install = [&](InstallProgress& p) { return real(packageRoot, installDir, p); };
        return aroundInstall ? aroundInstall(progress, install) : install(progress);
    };
    actions.folderRefusingWrites = [this, real = actions.folderRefusingWrites](
                                       const fs::path& installDir) {
        return folderRefusingWrites ? folderRefusingWrites(WxStringFromPath(installDir))
                                    : real(installDir);
    };
#ifdef _WIN32
    actions.launchElevated = [this, real = actions.launchElevated](
                                 wxWindow* owner, const std::wstring& executable, void** process) {
        return launchElevated ? launchElevated(executable, process)
                              : real(owner, executable, process);
    };
#endif
}

wxTextCtrl* TestWindow::LocationText() const
{
    return static_cast<wxTextCtrl*>(FindWindow(ID_LOCATION_TEXT));
}

// The handler has run by the time this returns, as ProcessEvent does not queue. A failed ASSERT
// leaves only this method, and the caller goes on.
void TestWindow::Click(int buttonId)
{
    wxWindow* button = FindWindow(buttonId);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, buttonId);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

bool TestWindow::InstallAndWait(const std::function<void()>& everyTurn,
                                bool* progressDialogShown)
{
    bool dialogShown = false;
    Click(ID_INSTALL_BUTTON);
    // A successful install deletes the window while the loop runs.
    const wxWeakRef<wxWindow> alive(this);
    const bool ended = RunEventLoopUntil([&] {
        // `alive` is tested first, because IsInstalling would otherwise be called on a deleted
        // window. An install that never started also ends the wait here, with true and without a
        // call of `everyTurn`.
        if (!alive || !IsInstalling())
            return true;
        dialogShown |= ProgressDialog() != nullptr;
        if (everyTurn)
            everyTurn();
        return false;
    }, kLongestInstallMs);
    // From here on only locals and the caller's pointer are used, since this window may be gone.
    if (progressDialogShown)
        *progressDialogShown = dialogShown;
    return ended;
}

void TestWindow::PressCancel()
{
    InstallProgressDialog* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    wxWindow* button = dialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// wxWidgets finds the home folder through HOME first, also on Windows.
ScopedHome::ScopedHome(const std::string& config)
{
    // Stays unset in `m_previous` when HOME did not exist, so that the destructor removes the
    // variable instead of leaving it empty.
    wxString previous;
    if (wxGetEnv("HOME", &previous))
        m_previous = previous;
    wxSetEnv("HOME", WxStringFromPath(m_home.path()));
    if (!config.empty())
        WriteFile(m_home / kUserConfigFileName, config);
}

ScopedHome::~ScopedHome()
{
    if (m_previous)
        wxSetEnv("HOME", *m_previous);
    else
        wxUnsetEnv("HOME");
}

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const
{
    // EXPECT, not ASSERT: a wrong text fails the test, yet the box is still answered and the test
    // goes on.
    EXPECT_TRUE(dialog->GetMessage().Contains(m_expected))
        << "message box: " << dialog->GetMessage().utf8_str();
    if (m_icon) {
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & m_icon) << dialog->GetMessage().utf8_str();
    }
    if (m_whenShown)
        m_whenShown();
    return wxID_OK;
}

void DeletePendingWindows()
{
    wxTheApp->ProcessIdle();
}

// `done` is asked before the clock, so a condition already true succeeds even with a timeout of 0.
bool RunEventLoopUntil(const std::function<bool()>& done, long timeoutMs)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    const wxStopWatch clock;
    while (!done()) {
        if (clock.Time() > timeoutMs)
            return false;
        // Waits at most 5 ms for a message, so `done` and the clock are looked at again even when
        // nothing arrives.
        loop.DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

// Has to come before any report, as the other methods use `m_shown` without checking it.
InstallOutcome SlowedProgress::Run(InstallProgress& shown,
                                   const std::function<InstallOutcome(InstallProgress&)>& install)
{
    m_shown = &shown;
    return install(*this);
}

void SlowedProgress::OnFile(const fs::path& source)
{
    // Adds 1 if a cancel was already asked for, else 0. It is read before the sleep: a cancel
    // during the second file's sleep is first counted at the next report.
    reportsAfterCancel += m_shown->CancelRequested();
    wxMilliSleep(m_msPerFile);
    ++files;
    m_shown->OnFile(source);
}

void SlowedProgress::OnBytes(std::uint64_t done)
{
    reportsAfterCancel += m_shown->CancelRequested();
    if (m_msPerPiece > 0)
        wxMilliSleep(m_msPerPiece);
    ++pieces;
    m_shown->OnBytes(done);
}

void SlowedProgress::OnCommitStarted()
{
    commitStarted = true;
    m_shown->OnCommitStarted();
    if (atCommit)
        atCommit();
}

void SlowedProgress::OnInstalled()
{
    // Set before the window hears, so a test that sees the window react finds it already true.
    insideInstalled = true;
    m_shown->OnInstalled();
    if (atInstalled)
        atInstalled();
    insideInstalled = false;
}

#ifdef _WIN32
// An impersonation token with only the shutdown privilege enabled gives "impersonation:
// SeShutdownPrivilege". The type comes first, ending in a colon, so a test can swap that prefix
// and compare the rest.
std::string TokenShown(void* token)
{
    TOKEN_TYPE type{};
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenType, &type, sizeof type, &size))
        return "unreadable token";
    std::string shown = type == TokenImpersonation ? "impersonation:" : "primary:";
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    // The call above has no buffer and fails on purpose, leaving the needed size in `size`.
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size))
        return shown + " unreadable privileges";
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        if (!(privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED))
            continue;
        char name[128] = {};
        // Set anew for each privilege, because the look-up overwrites it with the length of the
        // name.
        DWORD length = sizeof name;
        LUID luid = privileges->Privileges[i].Luid;
        if (::LookupPrivilegeNameA(nullptr, &luid, name, &length))
            shown += std::string(" ") + name;
    }
    return shown;
}

std::string ThreadTokenShown()
{
    HANDLE token = nullptr;
    // TRUE has the access checked against the process's token, so that an impersonated user with
    // fewer rights does not prevent the look.
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return "its process's";
    const std::string shown = TokenShown(token);
    ::CloseHandle(token);
    return shown;
}

#endif

} // namespace test
