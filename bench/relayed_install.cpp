#include "bench/relayed_install.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/string.h>

#include "install/display_name.h"
#include "install/install_ambience.h"
#include "install/install_progress_relay.h"

namespace {

using Phase = InstallProgressRelay::Phase;

// Plays the GUI thread: what InstallProgressDialog::ShowState works out from
// each state, without the widgets, and whether the states were truthful.
class GuiSide {
public:
    static constexpr int kEventId = 1;
    explicit GuiSide(const std::function<void()>& resultShown)
        : m_relay(&m_handler, kEventId), m_resultShown(resultShown)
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
    void Show(const InstallProgressRelay::State& state)
    {
        if (state.bytesDone < m_bytesDone || state.totalBytes < m_totalBytes)
            m_wentBack = true;
        m_bytesDone = state.bytesDone;
        m_totalBytes = state.totalBytes;
        constexpr std::uint64_t kGaugeRange = 1000;
        m_gaugeValue = state.totalBytes == 0
            ? 0
            : int(std::min(state.bytesDone, state.totalBytes) * kGaugeRange / state.totalBytes);
        m_message = state.phase == Phase::Copying
            ? "Copying " + DisplayName(state.file.filename())
            : wxString("Finishing");
        // The window tells the user at once (BackgroundInstall::Installed).
        if (state.phase == Phase::Installed)
            m_resultShown();
    }

private:
    wxEvtHandler m_handler;
    InstallProgressRelay m_relay;
    std::function<void()> m_resultShown;
    std::uint64_t m_bytesDone = 0;
    std::uint64_t m_totalBytes = 0;
    bool m_wentBack = false;
    int m_gaugeValue = 0;
    wxString m_message;
};

} // namespace

bool InstallAsTheWindowDoes(const std::filesystem::path& package,
                            const std::filesystem::path& humwell,
                            const std::function<void()>& resultShown)
{
    GuiSide gui(resultShown);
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
    resultShown(); // for an outcome other than Installed, told only now
    if (outcome.result != InstallOutcome::Result::Installed) {
        std::cerr << "the install did not succeed\n";
        return false;
    }
    if (!gui.Truthful(last)) {
        std::cerr << "the install's progress was not truthful\n";
        return false;
    }
    return true;
}
