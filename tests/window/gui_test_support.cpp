#include "tests/window/gui_test_support.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/utils.h>

#include "install/display_name.h"

#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

namespace test {

TestWindow::TestWindow()
    : addAmbienceWindow(nullptr, ID_ADD_AMBIENCE_WINDOW, InstallerWindowTitle(),
                        wxDefaultPosition, kInstallerWindowSize, kInstallerWindowStyle)
{
}

void TestWindow::Click(int buttonId)
{
    wxWindow* button = FindWindow(buttonId);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, buttonId);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

InstallOutcome TestWindow::PerformInstall(InstallProgress& progress)
{
    const auto real = [this](InstallProgress& p) { return addAmbienceWindow::PerformInstall(p); };
    return aroundInstall ? aroundInstall(progress, real) : real(progress);
}

// The toolkit finds the home folder through HOME first, also on Windows.
ScopedHome::ScopedHome(const std::string& config)
{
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
    EXPECT_TRUE(dialog->GetMessage().Contains(m_expected))
        << "message box: " << dialog->GetMessage().utf8_str();
    if (m_icon) {
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & m_icon) << dialog->GetMessage().utf8_str();
    }
    return wxID_OK;
}

#ifdef _WIN32
namespace {
struct VisibleDialogSearch {
    std::wstring title;
    bool found = false;
};

BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<VisibleDialogSearch*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t className[16] = {}, title[256] = {};
    ::GetClassNameW(window, className, 16);
    ::GetWindowTextW(window, title, 256);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window)
        && std::wstring(className) == L"#32770" && search->title == title)
        search->found = true;
    return !search->found;
}
} // namespace

bool IsOnScreen(wxProgressDialog* dialog)
{
    if (dialog->IsShown())
        return true;
    VisibleDialogSearch search{dialog->GetTitle().ToStdWstring()};
    ::EnumWindows(FindVisibleDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
#else
bool IsOnScreen(wxProgressDialog* dialog)
{
    return dialog->IsShown();
}
#endif

void DeletePendingWindows()
{
    wxTheApp->ProcessIdle();
}

} // namespace test
