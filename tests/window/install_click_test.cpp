#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stopwatch.h>

#include "tests/window/gui_test_support.h"
#include "window/install_progress_dialog.h"

namespace {

using namespace test;

using InstallClick = InstallWindowTest;

TEST_F(InstallClick, InstallsThenSaysSoAndCloses)
{
    std::atomic<long> installMs{0};
    window->aroundInstall = [&installMs](InstallProgress& progress, auto install) {
        const wxStopWatch clock;
        const InstallOutcome outcome = install(progress);
        installMs = clock.Time();
        return outcome;
    };
    bool dialogShown = true;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait({}, &dialogShown)),
                  ExpectMessageBox(kSuccess));
    EXPECT_TRUE(Closed());
    // A disk busy with others can make even this install last longer.
    if (installMs < 400) {
        EXPECT_FALSE(dialogShown) << "a short install flashed a progress dialog";
    }
    EXPECT_EQ(ReadFile(fixture.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

// Once the install is in place and on the disk the success is told at once,
// while the install's thread still removes the old files that a reinstall
// kept for undoing; the window closes only once that is done.
TEST_F(InstallClick, SaysInstalledBeforeTheOldFilesAreRemoved)
{
    ASSERT_EQ(InstallAmbience(fixture.package, fixture.humwell).result,
              InstallOutcome::Result::Installed);
    WriteFile(fixture.package / "Rain" / "drops.wav", "drops, second version");
    std::atomic<bool> told{false};
    bool keptOldWhileTold = false;
    SlowedProgress slowed(0);
    // The thread waits (for at most ten seconds) until the success is on
    // the screen, so that the window cannot wait for its end first.
    slowed.atInstalled = [&] {
        for (int waited = 0; !told && waited < 10000; waited += 10)
            wxMilliSleep(10);
    };
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    bool heldWhenTold = false;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                  ExpectMessageBox(kSuccess, 0, [&] {
                      heldWhenTold = slowed.insideInstalled;
                      keptOldWhileTold = !TemporaryNamesIn(fixture.humwell).empty();
                      told = true;
                  }));
    EXPECT_TRUE(heldWhenTold) << "the success waited for the install's thread to end";
    EXPECT_TRUE(keptOldWhileTold) << "nothing was left to tidy up when the success was told";
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(TemporaryNamesIn(fixture.humwell).empty());
    EXPECT_FALSE(fs::exists(fixture.humwell / "data" / ".humwell-install-journal"));
    EXPECT_EQ(ReadFile(fixture.humwell / "audio" / "Rain" / "drops.wav"), "drops, second version");
}

// A refusal found by the window's quick checks on the GUI thread, and one
// that only the install's own walk through the audio tree finds, on its
// thread: told alike, in one message box, and the same window can install
// again.
TEST_F(InstallClick, ARefusalSaysWhatIsWrongAndKeepsTheWindowOpen)
{
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"no Humwell folder", [this] { window->SetInstallDir(wxString()); },
         "The ambience was not installed."},
        {"a temporary name deep in the audio tree",
         [this] {
             window->SetInstallDir(fixture.humwell.string());
             WriteFile(fixture.package / "Rain" / "deep" / "er" / ".humwell-install-x.wav", "x");
         },
         "a name the installer keeps for its own temporary files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const TreeSnapshot before = Snapshot(fixture.root.path());
        wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                      ExpectMessageBox(c.reason, wxICON_ERROR));
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_EQ(Snapshot(fixture.root.path()), before);
    }
}

TEST_F(InstallClick, AFailureIsReportedFirstAndItsReasonsAfter)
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
    bool reasonsBeforeTheBox = true;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                  ExpectMessageBox("left as it was", wxICON_ERROR, [&] {
                      reasonsBeforeTheBox = !log.errors().empty();
                  }));
    EXPECT_FALSE(reasonsBeforeTheBox) << log.All();
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(Snapshot(fixture.humwell), before);
    EXPECT_TRUE(log.All().Contains("stuck.wav")) << log.All();
}

#ifdef _WIN32
// Keeps what the message box said, its lines joined (a long message is
// broken into lines).
class MessageBoxText : public wxExpectModalBase<wxMessageDialog, MessageBoxText> {
public:
    explicit MessageBoxText(wxString& shown) : m_shown(shown) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_shown = dialog->GetMessage();
        m_shown.Replace("\n", "");
        return wxID_OK;
    }

private:
    wxString& m_shown;
};

// A running Humwell holds its audio files open as this does: others may read
// and write them, but not delete or rename them. A reinstall then names the
// file and what to do before it copies anything, and the window stays open
// for another click.
TEST_F(InstallClick, AReinstallWhileHumwellPlaysAFileNamesItAndCopiesNothing)
{
    ASSERT_EQ(InstallAmbience(fixture.package, fixture.humwell).result,
              InstallOutcome::Result::Installed);
    WriteFile(fixture.package / "Rain" / "drops.wav", "drops, second version");
    const fs::path playing = fixture.humwell / "audio" / "Rain" / "drops.wav";
    const std::unique_ptr<void, decltype(&::CloseHandle)> held(
        ::CreateFileW(playing.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
        &::CloseHandle);
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    const TreeSnapshot before = Snapshot(fixture.humwell);
    LogCapture log;
    wxString shown;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()), MessageBoxText(shown));
    EXPECT_TRUE(shown.StartsWith("The ambience was not installed.")) << shown;
    // The program's name where Restart Manager tells it (wine's does not).
    EXPECT_TRUE(shown.Contains(" is using 'audio\\Rain\\drops.wav'. Close ")) << shown;
    EXPECT_TRUE(shown.EndsWith(" and click Install again.")) << shown;
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(Snapshot(fixture.humwell), before);
    EXPECT_EQ(TemporaryNamesIn(fixture.humwell), std::vector<std::string>());
    EXPECT_TRUE(log.errors().empty()) << log.All();
}

// The question of a commit that meets a file in use: what it says and what
// its buttons say are kept; Retry (wxID_OK) closes the file first, as the
// user closes Humwell.
class FileInUseQuestion : public wxExpectModalBase<wxMessageDialog, FileInUseQuestion> {
public:
    FileInUseQuestion(bool retry, std::unique_ptr<HeldOpenFile>& held, wxString& shown)
        : m_retry(retry), m_held(held), m_shown(shown)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_shown = dialog->GetMessage();
        m_shown.Replace("\n", "");
        EXPECT_EQ(dialog->GetOKLabel(), "Retry");
        EXPECT_EQ(dialog->GetCancelLabel(), "Cancel");
        if (!m_retry)
            return wxID_CANCEL;
        m_held.reset();
        return wxID_OK;
    }

private:
    bool m_retry;
    std::unique_ptr<HeldOpenFile>& m_held;
    wxString& m_shown;
};

// A Humwell started during the copy holds a file by the time of the commit:
// the window asks, in the words of the check before the copy, and Retry
// once it is closed installs, Cancel undoes and says so.
TEST_F(InstallClick, AFileOpenedDuringTheCopyIsAskedAboutAtTheCommit)
{
    ASSERT_EQ(InstallAmbience(fixture.package, fixture.humwell).result,
              InstallOutcome::Result::Installed);
    WriteFile(fixture.package / "Rain" / "drops.wav", "drops, second version");
    const fs::path playing = fixture.humwell / "audio" / "Rain" / "drops.wav";
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "Retry" : "Cancel");
        const TreeSnapshot before = Snapshot(fixture.humwell);
        std::unique_ptr<HeldOpenFile> held;
        SlowedProgress humwellStarts(0);
        humwellStarts.atCommit = [&] {
            held = std::make_unique<HeldOpenFile>(playing);
            EXPECT_TRUE(held->IsOpen());
        };
        window->aroundInstall = [&humwellStarts](InstallProgress& shown, auto install) {
            return humwellStarts.Run(shown, install);
        };
        LogCapture log;
        wxString asked;
        if (retry) {
            wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                          FileInUseQuestion(true, held, asked), ExpectMessageBox(kSuccess));
            EXPECT_TRUE(Closed());
            EXPECT_EQ(ReadFile(playing), "drops, second version");
        } else {
            wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                          FileInUseQuestion(false, held, asked),
                          ExpectMessageBox("because the install was cancelled. Humwell's folder "
                                           "has been left as it was."));
            held.reset();
            EXPECT_FALSE(Closed());
            EXPECT_TRUE(ButtonsEnabled());
            EXPECT_EQ(Snapshot(fixture.humwell), before);
        }
        EXPECT_TRUE(asked.Contains(" is using 'audio\\Rain\\drops.wav'. Close ")) << asked;
        EXPECT_TRUE(asked.EndsWith(" and click Retry to finish the install, or Cancel to undo it "
                                   "and leave Humwell's folder as it was."))
            << asked;
        EXPECT_EQ(TemporaryNamesIn(fixture.humwell), std::vector<std::string>());
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
}
#endif

TEST_F(InstallClick, ALongInstallShowsItsProgressAndTakesNoSecondClick)
{
    for (int i = 0; i < 120; ++i)
        WriteFile(fixture.package / "Rain" / "many" / (std::to_string(i) + ".wav"),
                  std::string(4096, static_cast<char>(i)));
    SlowedProgress slowed(15);
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    std::vector<int> values;
    bool installButtonEverEnabled = false;
    bool namedTheAmbience = true;
    bool namedAFile = false;
    const auto watch = [&] {
        installButtonEverEnabled |= window->FindWindow(ID_INSTALL_BUTTON)->IsEnabled();
        if (InstallProgressDialog* dialog = window->ProgressDialog()) {
            EXPECT_TRUE(dialog->IsShown());
            namedTheAmbience &= dialog->GetTitle() == "Installing Rain";
            namedAFile |= dialog->Message().StartsWith("Copying ")
                && dialog->Message().EndsWith(".wav");
            values.push_back(dialog->GaugeValue());
        }
    };
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait(watch)), ExpectMessageBox(kSuccess));

    ASSERT_GE(values.size(), 10u) << "the progress dialog did not show";
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_LE(values[i - 1], values[i]);
    EXPECT_LT(values.front(), values.back());
    EXPECT_TRUE(namedTheAmbience);
    EXPECT_TRUE(namedAFile);
    EXPECT_FALSE(installButtonEverEnabled);
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

} // namespace
