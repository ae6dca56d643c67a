#include <algorithm>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "tests/window/gui_test_support.h"
#include "window/install_progress_dialog.h"

namespace {

using namespace test;

const char kSuccess[] = "Humwell Ambience successfully installed. Please reload Humwell.";

// A package and a Humwell folder, and the window set to install one into
// the other.
struct InstallClick : ::testing::Test {
    ScopedHome home;
    InstallFixture fixture;
    TestWindow* window = new TestWindow;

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
    bool Closed() const { return wxTheApp->IsScheduledForDestruction(window); }
    bool ButtonsEnabled() const
    {
        return window->FindWindow(ID_BROWSE_BUTTON)->IsEnabled()
            && window->FindWindow(ID_INSTALL_BUTTON)->IsEnabled();
    }
};

TEST_F(InstallClick, InstallsThenSaysSoAndCloses)
{
    bool dialogShown = true;
    window->aroundInstall = [&](InstallProgress& progress, auto install) {
        const InstallOutcome outcome = install(progress);
        dialogShown = dynamic_cast<InstallProgressDialog&>(progress).Dialog() != nullptr;
        return outcome;
    };
    wxTEST_DIALOG(window->Click(ID_INSTALL_BUTTON), ExpectMessageBox(kSuccess));
    EXPECT_TRUE(Closed());
    EXPECT_FALSE(dialogShown) << "a short install flashed a progress dialog";
    EXPECT_EQ(ReadFile(fixture.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

TEST_F(InstallClick, ARefusalSaysWhatIsWrongAndKeepsTheWindowOpen)
{
    window->SetInstallDir(wxString());
    const TreeSnapshot before = Snapshot(fixture.root.path());
    wxTEST_DIALOG(window->Click(ID_INSTALL_BUTTON),
                  ExpectMessageBox("The ambience was not installed.", wxICON_ERROR));
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

TEST_F(InstallClick, AFailureIsReportedNotCalledASuccess)
{
    // A file that cannot be copied: a pipe on POSIX, a file that another
    // program holds open without sharing on Windows.
    const fs::path stuck = fixture.package / "Rain" / "stuck.wav";
#ifdef _WIN32
    WriteFile(stuck, "held");
    const HeldOpenFile held(stuck);
    ASSERT_TRUE(held.IsOpen());
#else
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0644), 0);
#endif
    const TreeSnapshot before = Snapshot(fixture.humwell);
    LogCapture log;
    wxTEST_DIALOG(window->Click(ID_INSTALL_BUTTON),
                  ExpectMessageBox("left as it was", wxICON_ERROR));
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(Snapshot(fixture.humwell), before);
    EXPECT_TRUE(log.All().Contains("stuck.wav")) << log.All();
}

// Slows every file down, and looks at the window while the install runs.
class WatchedProgress : public InstallProgress {
public:
    WatchedProgress(InstallProgressDialog& shown, wxWindow* installButton)
        : m_shown(shown), m_installButton(installButton) {}
    std::vector<int> values;
    std::vector<bool> onScreen;
    bool installButtonEverEnabled = false;

    void OnStart(std::uint64_t total) override { m_shown.OnStart(total); }
    void OnBytes(std::uint64_t done) override { m_shown.OnBytes(done); }
    void OnFile(const fs::path& source) override
    {
        wxMilliSleep(15);
        m_shown.OnFile(source);
        if (wxProgressDialog* dialog = m_shown.Dialog()) {
            onScreen.push_back(IsOnScreen(dialog));
            values.push_back(dialog->GetValue());
        }
        installButtonEverEnabled |= m_installButton->IsEnabled();
    }

private:
    InstallProgressDialog& m_shown;
    wxWindow* m_installButton;
};

TEST_F(InstallClick, ALongInstallShowsItsProgressAndTakesNoSecondClick)
{
    for (int i = 0; i < 120; ++i)
        WriteFile(fixture.package / "Rain" / "many" / (std::to_string(i) + ".wav"),
                  std::string(4096, static_cast<char>(i)));
    std::vector<int> values;
    std::vector<bool> onScreen;
    bool installButtonEverEnabled = true;
    window->aroundInstall = [&](InstallProgress& progress, auto install) {
        WatchedProgress watched(dynamic_cast<InstallProgressDialog&>(progress),
                                window->FindWindow(ID_INSTALL_BUTTON));
        const InstallOutcome outcome = install(watched);
        values = watched.values;
        onScreen = watched.onScreen;
        installButtonEverEnabled = watched.installButtonEverEnabled;
        return outcome;
    };
    wxTEST_DIALOG(window->Click(ID_INSTALL_BUTTON), ExpectMessageBox(kSuccess));

    ASSERT_GE(values.size(), 10u) << "the progress dialog did not show";
    // On Windows the system's dialog appears from its own thread, a moment
    // after the toolkit made it.
    EXPECT_TRUE(onScreen.back());
#ifndef _WIN32
    EXPECT_EQ(std::count(onScreen.begin(), onScreen.end(), false), 0);
#endif
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_LE(values[i - 1], values[i]);
    EXPECT_LT(values.front(), values.back());
    EXPECT_FALSE(installButtonEverEnabled);
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

} // namespace
