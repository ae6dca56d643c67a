#include "install/progress/install_progress_relay.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>

namespace {

using Phase = InstallProgressRelay::Phase;

// A GUI thread that is busy while the install reports: what waits for it.
struct QueuedEvents {
    static constexpr int kId = 7;
    wxEvtHandler target;
    InstallProgressRelay relay{&target, kId};
    int handled = 0;
    InstallProgressRelay::State last;

    QueuedEvents()
    {
        target.Bind(wxEVT_THREAD, [this](wxThreadEvent&) {
            ++handled;
            last = relay.TakeState();
        }, kId);
    }
    // wxWidgets handles one event of a handler per ProcessPendingEvents call.
    void HandleQueued()
    {
        // The console application of wxBase: wxTheApp would name the GUI
        // one, which this library's tests do not link.
        wxAppConsole* const app = wxAppConsole::GetInstance();
        while (app->HasPendingEvents())
            app->ProcessPendingEvents();
    }
};

TEST(InstallProgressRelay, QueuesOneEventHoweverMuchIsReported)
{
    QueuedEvents gui;
    // Reports for several of the relay's intervals.
    const auto until = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(6 * InstallProgressRelay::kMinIntervalMs);
    std::uint64_t reports = 0;
    std::thread install([&] {
        gui.relay.OnStart(1u << 30);
        while (std::chrono::steady_clock::now() < until) {
            ++reports;
            gui.relay.OnFile(std::to_string(reports) + ".wav");
            gui.relay.OnBytes(reports);
        }
    });
    install.join();
    gui.HandleQueued();
    EXPECT_EQ(gui.handled, 1);
    // The one event shows the latest state, not the one it was sent for.
    EXPECT_EQ(gui.last.phase, Phase::Copying);
    EXPECT_EQ(gui.last.totalBytes, 1u << 30);
    EXPECT_EQ(gui.last.bytesDone, reports);
    EXPECT_EQ(gui.last.file, std::to_string(reports) + ".wav");
}

TEST(InstallProgressRelay, AChangeOfPhaseIsSentAtOnceAndCancelGoesBack)
{
    QueuedEvents gui;
    std::thread([&gui] { gui.relay.OnWaitingForOtherInstall(); }).join();
    gui.HandleQueued();
    EXPECT_EQ(gui.handled, 1);
    EXPECT_EQ(gui.last.phase, Phase::WaitingForOtherInstall);

    EXPECT_FALSE(gui.relay.CancelRequested());
    gui.relay.RequestCancel();
    bool heard = false;
    std::thread([&] {
        heard = gui.relay.CancelRequested();
        gui.relay.OnCommitStarted();
    }).join();
    EXPECT_TRUE(heard);
    gui.HandleQueued();
    EXPECT_EQ(gui.handled, 2);
    EXPECT_EQ(gui.last.phase, Phase::Committing);

    // The window tells the user of the success as soon as it hears it.
    std::thread([&gui] { gui.relay.OnInstalled(); }).join();
    gui.HandleQueued();
    EXPECT_EQ(gui.handled, 3);
    EXPECT_EQ(gui.last.phase, Phase::Installed);
}

// The copy's pace is counted from its start, which the state carries: a
// wait for another install before it is no part of it.
TEST(InstallProgressRelay, TheStateTellsWhenTheCopyBegan)
{
    QueuedEvents gui;
    std::thread([&gui] { gui.relay.OnWaitingForOtherInstall(); }).join();
    gui.HandleQueued();
    EXPECT_FALSE(gui.last.copyStarted.has_value());

    const auto before = std::chrono::steady_clock::now();
    std::thread([&gui] { gui.relay.OnStart(1000); }).join();
    const auto after = std::chrono::steady_clock::now();
    gui.HandleQueued();
    ASSERT_TRUE(gui.last.copyStarted.has_value());
    EXPECT_GE(*gui.last.copyStarted, before);
    EXPECT_LE(*gui.last.copyStarted, after);
}

// The commit's question about a file in use goes to the GUI thread at once,
// and the install's thread waits for what is answered there; a cancel (a
// window being closed) answers Cancel, whether it comes before the question
// or while it waits.
TEST(InstallProgressRelay, TheCommitWaitsForTheAnswerToAFileInUse)
{
    const struct {
        const char* what;
        bool cancelFirst;                       // requested before the question
        std::function<void(InstallProgressRelay&)> answer; // on the GUI thread, asked
        FileInUseAnswer heard;                  // by the install's thread
    } cases[] = {
        {"Retry", false, [](InstallProgressRelay& r) { r.AnswerFileInUse(FileInUseAnswer::Retry); },
         FileInUseAnswer::Retry},
        {"Cancel", false,
         [](InstallProgressRelay& r) { r.AnswerFileInUse(FileInUseAnswer::Cancel); },
         FileInUseAnswer::Cancel},
        {"a cancel while it waits", false, [](InstallProgressRelay& r) { r.RequestCancel(); },
         FileInUseAnswer::Cancel},
        {"a cancel before it asks", true, nullptr, FileInUseAnswer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueuedEvents gui;
        if (c.cancelFirst)
            gui.relay.RequestCancel();
        FileInUseAtCommit inUse;
        inUse.file = "audio/Rain/drops.wav";
        inUse.program = "Humwell";
        inUse.message = "Humwell is using 'audio\\Rain\\drops.wav'.";
        std::atomic<bool> returned{false};
        FileInUseAnswer heard = FileInUseAnswer::NotAsked;
        std::thread install([&] {
            heard = gui.relay.OnFileInUseAtCommit(inUse);
            returned = true;
        });
        wxString asked;
        while (!returned) {
            gui.HandleQueued();
            if (!c.cancelFirst && gui.last.fileInUse && asked.empty()) {
                asked = gui.last.fileInUse->message;
                EXPECT_EQ(gui.last.fileInUse->program, "Humwell");
                EXPECT_EQ(gui.last.fileInUse->file, inUse.file);
                EXPECT_FALSE(returned) << "the install went on without an answer";
                c.answer(gui.relay);
            }
            std::this_thread::yield();
        }
        install.join();
        EXPECT_EQ(heard, c.heard);
        if (!c.cancelFirst) {
            EXPECT_EQ(asked, inUse.message);
        }
        // Answered: the next state asks nothing.
        std::thread([&gui] { gui.relay.OnInstalled(); }).join();
        gui.HandleQueued();
        EXPECT_FALSE(gui.last.fileInUse.has_value());
    }
}

} // namespace
