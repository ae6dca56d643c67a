/*
 * Checks what an install progress dialog shows for given states, with no install running and no
 * clock involved: the elapsed and copy times are passed to ShowState as plain milliseconds. The
 * first test gives each table row a new dialog, so nothing carries over between rows. The second
 * feeds successive states to one dialog, which shows that earlier labels are replaced. Both read
 * the results back through the dialog's text and gauge accessors, then destroy the dialog.
 */
#include "window/install_progress_dialog.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "tests/window/gui_test_support.h"

namespace {

using Phase = InstallProgressRelay::Phase;
using test::DeletePendingWindows;

// The 64-bit type matters in the products below: 4096 * kGiB is 2^42, far beyond a 32-bit integer.
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// The dialog's time labels and gauge for one state, each row shown on a
// dialog of its own, as the first state of an install would be.
TEST(InstallProgressDialog, ShowsTheElapsedAndRemainingTimesAndTheGauge)
{
    // The expected remaining time is the copy's time * bytes left / bytes done, rounded to the
    // nearest second: 5 of 6 bytes in 12000 ms leave 2400 ms, shown as 0:00:02, while 1 of 3 in
    // 1250 ms leaves 2500 ms, shown as 0:00:03. The gauge runs from 0 to 1000 and rounds down, so
    // 5 of 6 gives 833; it stops at 1000 when more bytes are done than were counted. In the
    // terabyte row, bytes left times milliseconds is about 3 * 10^20, too large for 64 bits.
    const struct {
        const char* what;
        Phase phase;
        std::uint64_t totalBytes;
        std::uint64_t bytesDone;
        bool cancelRequested;
        long elapsedMs;
        const char* elapsed;
        const char* remaining;
        std::optional<int> gauge; // none while it pulses
        std::optional<long> copyMs = std::nullopt; // the copy's time, when not the elapsed
    } cases[] = {
        {"a quarter in 10 s", Phase::Copying, 1000, 250, false, 10000,
         "0:00:10", "0:00:30", 250},
        {"half in an hour", Phase::Copying, 1000, 500, false, 3600000,
         "1:00:00", "1:00:00", 500},
        {"the remaining time rounds down below a half second", Phase::Copying, 6, 5, false,
         12000, "0:00:12", "0:00:02", 833},
        {"and up from a half second", Phase::Copying, 3, 1, false, 1250,
         "0:00:01", "0:00:03", 333},
        {"the elapsed time counts whole seconds", Phase::Copying, 100, 50, false, 1999,
         "0:00:01", "0:00:02", 500},
        {"everything copied", Phase::Copying, 1000, 1000, false, 5000,
         "0:00:05", "0:00:00", 1000},
        {"ten GiB, far more bytes than the gauge has steps", Phase::Copying, 10 * kGiB, kGiB,
         false, 100000, "0:01:40", "0:15:00", 100},
        {"terabytes in a day", Phase::Copying, 4096 * kGiB, 1024 * kGiB, false, 90061000,
         "25:01:01", "75:03:03", 250},
        {"no pace within the first second", Phase::Copying, 1000, 500, false, 999,
         "0:00:00", "Unknown", 500},
        {"no bytes copied yet", Phase::Copying, 1000, 0, false, 5000,
         "0:00:05", "Unknown", 0},
        {"more bytes than counted", Phase::Copying, 1000, 1500, false, 5000,
         "0:00:05", "Unknown", 1000},
        {"nothing to copy", Phase::Copying, 0, 0, false, 5000,
         "0:00:05", "Unknown", 0},
        {"preparing", Phase::Preparing, 0, 0, false, 2000, "0:00:02", "Unknown", 0},
        {"waiting for another install", Phase::WaitingForOtherInstall, 0, 0, false, 61000,
         "0:01:01", "Unknown", std::nullopt},
        {"committing", Phase::Committing, 1000, 1000, false, 7000, "0:00:07", "Unknown", 1000},
        {"cancelling", Phase::Copying, 1000, 250, true, 10000, "0:00:10", "Unknown", 250},
        // The pace is the copy's: a wait for another install before it
        // counts in the elapsed time only.
        {"half copied in 6 s after a wait of 20 s", Phase::Copying, 1000, 500, false, 26000,
         "0:00:26", "0:00:06", 500, 6000},
        {"a copy within its first second after a wait", Phase::Copying, 1000, 500, false, 21000,
         "0:00:21", "Unknown", 500, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallProgressDialog* dialog = new InstallProgressDialog(nullptr, "Rain", [] {});
        // Before its first state the dialog must already show readable labels, not empty ones.
        EXPECT_EQ(dialog->ElapsedText(), "0:00:00");
        EXPECT_EQ(dialog->RemainingText(), "Unknown");

        InstallProgressRelay::State state;
        state.phase = c.phase;
        state.totalBytes = c.totalBytes;
        state.bytesDone = c.bytesDone;
        state.file = "long.wav";
        // Rows without a copy time of their own had no wait, so the elapsed time serves for both.
        dialog->ShowState(state, c.cancelRequested, c.elapsedMs, c.copyMs.value_or(c.elapsedMs));
        EXPECT_EQ(dialog->ElapsedText(), wxString(c.elapsed));
        EXPECT_EQ(dialog->RemainingText(), wxString(c.remaining));
        // A pulsing gauge has no defined position to compare.
        if (c.gauge) {
            EXPECT_EQ(dialog->GaugeValue(), *c.gauge);
        }
        // Destroy() only queues a top-level window for deletion, so the pending ones are dealt
        // with before the next row makes its dialog.
        dialog->Destroy();
        DeletePendingWindows();
    }
}

// One dialog through an install: the labels follow each state, also back
// to "Unknown" once the pace no longer tells.
TEST(InstallProgressDialog, TheTimesFollowTheInstallFromStateToState)
{
    InstallProgressDialog* dialog = new InstallProgressDialog(nullptr, "Rain", [] {});
    InstallProgressRelay::State state;
    state.phase = Phase::Copying;
    state.totalBytes = 400;
    state.file = "long.wav";
    // With 400 bytes in all, 100 done in 2000 ms leave 300, hence 6 s; 200 in 3000 ms leave 3 s.
    // The last step would come to about 1 s, but the cancel request turns it to "Unknown" while
    // the gauge keeps its 750.
    const struct {
        std::uint64_t bytesDone;
        bool cancelRequested;
        long elapsedMs;
        const char* elapsed;
        const char* remaining;
        int gauge;
    } steps[] = {
        {0, false, 500, "0:00:00", "Unknown", 0},
        {100, false, 2000, "0:00:02", "0:00:06", 250},
        {200, false, 3000, "0:00:03", "0:00:03", 500},
        {300, true, 4000, "0:00:04", "Unknown", 750},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.bytesDone << " bytes at " << s.elapsedMs << " ms");
        state.bytesDone = s.bytesDone;
        dialog->ShowState(state, s.cancelRequested, s.elapsedMs, s.elapsedMs);
        EXPECT_EQ(dialog->ElapsedText(), wxString(s.elapsed));
        EXPECT_EQ(dialog->RemainingText(), wxString(s.remaining));
        EXPECT_EQ(dialog->GaugeValue(), s.gauge);
    }
    dialog->Destroy();
    DeletePendingWindows();
}

} // namespace
