// The window during a long install: it stays alive, Cancel and closing the
// window undo everything, and a commit once begun is seen through.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "tests/window/gui_test_support.h"
#include "window/install_progress_dialog.h"

namespace {

using namespace test;
using InstallDuringTheWait = InstallWindowTest;

const char kCancelled[] = "The ambience was not installed because the install was cancelled. "
                          "Humwell's folder has been left as it was.";

// A timer of the GUI thread, and the longest it went without firing.
class TimerWatch : public wxEvtHandler {
public:
    static constexpr int kIntervalMs = 20;
    TimerWatch() : m_timer(this)
    {
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            longestGapMs = std::max(longestGapMs, m_sinceLast.Time());
            m_sinceLast.Start();
            ++ticks;
        });
        m_timer.Start(kIntervalMs);
    }
    long longestGapMs = 0;
    int ticks = 0;
private:
    wxTimer m_timer;
    wxStopWatch m_sinceLast;
};

struct SlowPackage {
    const char* name;
    int filesToWrite;
    std::size_t fileSize;
    int msPerFile, msPerPiece;
    // Cancel once this many files, or pieces, have been reported.
    int filesBeforeCancel, piecesBeforeCancel;
    // Cancel by closing the dialog instead of with its button.
    bool closeTheDialog = false;
};
// Shown by its name where gtest shows the parameter.
void PrintTo(const SlowPackage& package, std::ostream* out) { *out << package.name; }

class CancelClick : public InstallWindowTest,
                    public ::testing::WithParamInterface<SlowPackage> {};

// Between files of many small ones, and between pieces of one large file.
INSTANTIATE_TEST_SUITE_P(
    Packages, CancelClick,
    ::testing::Values(SlowPackage{"ManySmallFiles", 150, 4096, 20, 0, 40, 0},
                      SlowPackage{"OneLargeFile", 1, 40u << 20, 0, 60, 0, 4},
                      SlowPackage{"DialogClosed", 150, 4096, 20, 0, 40, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CancelClick, TheWindowStaysAliveAndCancelUndoesEverythingThenInstallWorks)
{
    const SlowPackage& package = GetParam();
    for (int i = 0; i < package.filesToWrite; ++i)
        WriteFile(fixture.package / "Rain" / "slow" / (std::to_string(i) + ".wav"),
                  std::string(package.fileSize, static_cast<char>('a' + i % 26)));
    // An earlier install, so that undoing has replaced files to put back.
    ASSERT_EQ(InstallAmbience(fixture.package, fixture.humwell).result,
              InstallOutcome::Result::Installed);
    WriteFile(fixture.package / "Rain" / "drops.wav", "RIFF drops, remastered");
    const TreeSnapshot before = Snapshot(fixture.humwell);

    SlowedProgress slowed(package.msPerFile, package.msPerPiece);
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    TimerWatch timer;
    bool pressed = false;
    wxString messageAfterPress;
    bool cancelOfferedAfterPress = true;
    const auto pressCancelWhenDue = [&] {
        InstallProgressDialog* dialog = window->ProgressDialog();
        if (!dialog || pressed || slowed.files < package.filesBeforeCancel
            || slowed.pieces < package.piecesBeforeCancel)
            return;
        if (package.closeTheDialog)
            dialog->Close();
        else
            window->PressCancel();
        pressed = true;
        messageAfterPress = dialog->Message();
        cancelOfferedAfterPress = dialog->CanCancel();
    };
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait(pressCancelWhenDue)),
                  ExpectMessageBox(kCancelled));

    ASSERT_TRUE(pressed) << "the progress dialog did not show";
    EXPECT_GE(timer.ticks, 10);
    // The GUI thread never waited for the copy.
    EXPECT_LT(timer.longestGapMs, 300);
    EXPECT_EQ(messageAfterPress, "Cancelling: putting Humwell's folder back as it was...");
    EXPECT_FALSE(cancelOfferedAfterPress);
    // At most the one piece or file that was on its way when Cancel came.
    EXPECT_LE(slowed.reportsAfterCancel, 1);
    EXPECT_FALSE(slowed.commitStarted);
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_EQ(PathsOf(Snapshot(fixture.humwell)), PathsOf(before));
    EXPECT_TRUE(Snapshot(fixture.humwell) == before);

    window->aroundInstall = nullptr;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()), ExpectMessageBox(kSuccess));
    EXPECT_TRUE(Closed());
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

struct CloseMoment {
    const char* name;
    int filesBeforeClose;
};
void PrintTo(const CloseMoment& moment, std::ostream* out) { *out << moment.name; }

class CloseDuringInstall : public InstallWindowTest,
                           public ::testing::WithParamInterface<CloseMoment> {};

// Before the progress dialog has appeared, and with it shown.
INSTANTIATE_TEST_SUITE_P(Moments, CloseDuringInstall,
                         ::testing::Values(CloseMoment{"BeforeTheDialog", 2},
                                           CloseMoment{"WithTheDialog", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CloseDuringInstall, UndoesTheInstallThenClosesWithoutAWord)
{
    for (int i = 0; i < 150; ++i)
        WriteFile(fixture.package / "Rain" / "slow" / (std::to_string(i) + ".wav"), "RIFF");
    const TreeSnapshot before = Snapshot(fixture.humwell);
    SlowedProgress slowed(20);
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    bool closeAsked = false;
    bool closedAtOnce = false;
    // No message box is expected: the test main fails any that is shown.
    ASSERT_TRUE(window->InstallAndWait([&] {
        if (closeAsked || slowed.files < GetParam().filesBeforeClose)
            return;
        closeAsked = true;
        window->Close();
        closedAtOnce = Closed();
    }));
    ASSERT_TRUE(closeAsked);
    EXPECT_FALSE(closedAtOnce) << "closed before the install was undone";
    EXPECT_TRUE(Closed());
    EXPECT_LE(slowed.reportsAfterCancel, 1);
    EXPECT_TRUE(Snapshot(fixture.humwell) == before);
}

TEST_F(InstallDuringTheWait, OnceTheCommitHasBegunItIsSeenThroughAndReportedAsASuccess)
{
    for (int i = 0; i < 100; ++i)
        WriteFile(fixture.package / "Rain" / "slow" / (std::to_string(i) + ".wav"), "RIFF");
    SlowedProgress slowed(8);
    // Long enough for the window to see the commit under way.
    slowed.atCommit = [] { wxMilliSleep(700); };
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    bool closeAsked = false;
    wxString message;
    bool cancelOffered = true;
    const auto closeDuringCommit = [&] {
        InstallProgressDialog* dialog = window->ProgressDialog();
        if (closeAsked || !dialog || !slowed.commitStarted
            || !dialog->Message().StartsWith("Finishing"))
            return;
        message = dialog->Message();
        cancelOffered = dialog->CanCancel();
        closeAsked = true;
        window->Close();
    };
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait(closeDuringCommit)),
                  ExpectMessageBox(kSuccess));
    ASSERT_TRUE(closeAsked) << "the window never showed the commit under way";
    EXPECT_EQ(message, "Finishing the install...");
    EXPECT_FALSE(cancelOffered);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ReadFile(fixture.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(Snapshot(fixture.humwell / "audio" / "Rain"), Snapshot(fixture.package / "Rain"));
}

TEST_F(InstallDuringTheWait, WaitingForAnotherInstallShowsAtOnceAndCancelEndsIt)
{
    // Stands in for an install that finds the folder held by another one.
    window->aroundInstall = [](InstallProgress& progress, auto) {
        progress.OnWaitingForOtherInstall();
        while (!progress.CancelRequested())
            wxMilliSleep(5);
        InstallOutcome outcome;
        outcome.result = InstallOutcome::Result::Cancelled;
        return outcome;
    };
    const wxStopWatch sinceClick;
    long shownAfterMs = -1;
    wxString message;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait([&] {
                      InstallProgressDialog* dialog = window->ProgressDialog();
                      if (dialog && shownAfterMs < 0) {
                          shownAfterMs = sinceClick.Time();
                          message = dialog->Message();
                          window->PressCancel();
                      }
                  })),
                  ExpectMessageBox(kCancelled));
    ASSERT_GE(shownAfterMs, 0) << "no progress dialog while waiting";
    // Before the delay that keeps a short install from showing a dialog.
    EXPECT_LT(shownAfterMs, 450);
    EXPECT_EQ(message, "Waiting for another install into this Humwell folder to finish...");
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
}

} // namespace
