#include "tests/window/gui_test_support.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>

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

ScopedHome::ScopedHome(const std::string& config)
{
    if (const char* home = std::getenv("HOME"))
        m_previous = home;
    ::setenv("HOME", m_home.path().c_str(), 1);
    if (!config.empty())
        WriteFile(m_home / ".Humwell", config);
}

ScopedHome::~ScopedHome()
{
    if (m_previous)
        ::setenv("HOME", m_previous->c_str(), 1);
    else
        ::unsetenv("HOME");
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

void DeletePendingWindows()
{
    wxTheApp->ProcessIdle();
}

} // namespace test
