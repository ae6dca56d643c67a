#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <wx/eventfilter.h>
#include <wx/stopwatch.h>

#include "install/progress/install_progress_relay.h"
#include "tests/window/gui_test_support.h"

namespace {

using namespace test;

// Counts the install's progress events as the GUI thread handles them: the
// wxEVT_THREAD events other than the window's own "install ended" ones.
class ProgressEventCount : public wxEventFilter {
public:
    ProgressEventCount() { wxEvtHandler::AddFilter(this); }
    ~ProgressEventCount() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_THREAD && event.GetId() != ID_INSTALL_ENDED)
            ++count;
        return Event_Skip;
    }
    int count = 0;
};

using ProgressEvents = InstallWindowTest;

// However many files a package holds, the window hears of the install's
// progress a few times a second, not once a file: otherwise each file would
// cost the GUI thread a turn of its loop, a redraw and accessibility events.
TEST_F(ProgressEvents, AreBoundedByTheInstallsTimeNotByItsFiles)
{
    constexpr int kFiles = 20000;
    // 200 folders of 100 files, as an ambience's many short sounds would be.
    for (int i = 0; i < kFiles; ++i)
        WriteFile(fixture.package / "Rain" / "many" / std::to_string(i / 100)
                      / (std::to_string(i) + ".wav"),
                  std::to_string(i));
    std::atomic<long> installMs{0};
    window->aroundInstall = [&installMs](InstallProgress& progress, auto install) {
        const wxStopWatch clock;
        const InstallOutcome outcome = install(progress);
        installMs = clock.Time();
        return outcome;
    };
    ProgressEventCount events;
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()), ExpectMessageBox(kSuccess));

    // One for each interval of the relay, and one for each change of phase
    // (copying, committing, installed) besides.
    const long bound = installMs / InstallProgressRelay::kMinIntervalMs + 4;
    RecordProperty("progress_events", events.count);
    RecordProperty("install_ms", static_cast<int>(installMs));
    EXPECT_LE(events.count, bound) << "for " << kFiles << " files in " << installMs << " ms";
    EXPECT_GE(events.count, 2) << "not even the start and the end were heard";
    EXPECT_EQ(ReadFile(fixture.humwell / "audio" / "Rain" / "many" / "199" / "19999.wav"),
              "19999");
}

} // namespace
