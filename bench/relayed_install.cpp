#include "bench/relayed_install.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include <wx/app.h>
#include <wx/event.h>

#include "install/install_ambience.h"
#include "install/progress/install_progress_relay.h"

namespace {

using Phase = InstallProgressRelay::Phase;

// Plays the GUI thread: takes the relay's state at each of its events, as
// InstallProgressDialog does, and notes whether the states were truthful.
class GuiSide {
public:
    static constexpr int kEventId = 1;
    explicit GuiSide(const std::function<void()>& installed)
        : m_relay(&m_handler, kEventId), m_installed(installed)
    {
        m_handler.Bind(wxEVT_THREAD, [this](wxThreadEvent&) { Show(m_relay.TakeState()); },
                       kEventId);
    }
    InstallProgressRelay& Relay() { return m_relay; }
    // Handles the events waiting, as one turn of the event loop would.
    void HandleQueued()
    {
        while (wxTheApp->HasPendingEvents())
            wxTheApp->ProcessPendingEvents();
    }
    bool Truthful(const InstallProgressRelay::State& last) const
    {
        return !m_wentBack && last.totalBytes > 0 && last.bytesDone == last.totalBytes;
    }
    bool ToldInstalled() const { return m_toldInstalled; }
    void Show(const InstallProgressRelay::State& state)
    {
        if (state.bytesDone < m_bytesDone || state.totalBytes < m_totalBytes)
            m_wentBack = true;
        m_bytesDone = state.bytesDone;
        m_totalBytes = state.totalBytes;
        // The window tells the user at once (BackgroundInstall::Installed).
        if (state.phase == Phase::Installed && !m_toldInstalled) {
            m_toldInstalled = true;
            m_installed();
        }
    }

private:
    wxEvtHandler m_handler;
    InstallProgressRelay m_relay;
    std::function<void()> m_installed;
    std::uint64_t m_bytesDone = 0;
    std::uint64_t m_totalBytes = 0;
    bool m_wentBack = false;
    bool m_toldInstalled = false;
};

} // namespace

bool InstallAsTheWindowDoes(const std::filesystem::path& package,
                            const std::filesystem::path& humwell,
                            const std::function<void()>& installed)
{
    GuiSide gui(installed);
    std::atomic<bool> ended{false};
    InstallOutcome outcome;
    std::thread install([&] {
        outcome = InstallAmbience(package, humwell, &gui.Relay());
        ended.store(true);
    });
    // The window's event loop wakes for each event; a short sleep between
    // turns costs the install's threads about as little.
    while (!ended.load()) {
        gui.HandleQueued();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    install.join();
    gui.HandleQueued();
    const InstallProgressRelay::State last = gui.Relay().TakeState();
    gui.Show(last);
    if (outcome.result != InstallOutcome::Result::Installed) {
        std::cerr << "the install did not succeed";
        if (!outcome.message.empty())
            std::cerr << ": " << outcome.message.utf8_str().data();
        std::cerr << "\n";
        return false;
    }
    if (!gui.ToldInstalled()) {
        std::cerr << "the install succeeded but its relay never reported Installed\n";
        return false;
    }
    if (!gui.Truthful(last)) {
        std::cerr << "the install's progress was not truthful\n";
        return false;
    }
    return true;
}
