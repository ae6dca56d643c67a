#include <atomic>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "tests/window/gui_test_support.h"
#include "window/background_install.h"

namespace {

using test::DeletePendingWindows;
using test::RunEventLoopUntil;

constexpr int kEndedId = 4242;
constexpr long kDelayMs = 400;

// When the progress dialog of an install that reports the same share of
// its bytes for `reportMs` appears, if at all.
TEST(BackgroundInstall, ShowsItsDialogOnlyForAnInstallThatWillLastLonger)
{
    const struct {
        const char* what;
        std::uint64_t bytesDone; // of 1000
        long reportMs;
        bool dialog;
    } cases[] = {
        {"far from its end once the delay is over", 10, 600, true},
        {"about to end once the delay is over: a dialog would only flash", 990, 600, false},
        {"near its end but stalled there beyond twice the delay", 990, 1200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxFrame* parent = new wxFrame(nullptr, wxID_ANY, "parent");
        std::atomic<bool> ended{false};
        parent->Bind(wxEVT_THREAD, [&ended](wxThreadEvent&) { ended = true; }, kEndedId);
        BackgroundInstall install(
            parent, kEndedId, "Rain",
            [&c](InstallProgress& progress) {
                progress.OnStart(1000);
                // Reported again and again, as a copy does, so that the
                // relay's next event carries it whenever it is sent.
                for (const wxStopWatch clock; clock.Time() < c.reportMs;) {
                    progress.OnBytes(c.bytesDone);
                    wxMilliSleep(5);
                }
                progress.OnBytes(1000);
                InstallOutcome outcome;
                outcome.result = InstallOutcome::Result::Installed;
                return outcome;
            },
            kDelayMs);
        bool dialogShown = false;
        ASSERT_TRUE(install.Start());
        ASSERT_TRUE(RunEventLoopUntil([&] {
            dialogShown |= install.Dialog() != nullptr;
            return ended.load();
        }));
        EXPECT_EQ(install.Finish().result, InstallOutcome::Result::Installed);
        EXPECT_EQ(dialogShown, c.dialog);
        parent->Destroy();
        DeletePendingWindows();
    }
}

} // namespace
