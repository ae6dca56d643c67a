#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include <wx/string.h>

#include "install/install_progress.h"

// A progress receiver that costs what the window's does, without a window:
// like the window's relay, it keeps the file's name under a lock, reads the
// clock on every call and answers cancel requests from an atomic flag; at
// most every 50 ms it works out the gauge's value and the message that the
// dialog would show, where the relay would send the dialog an event.
class WindowLikeProgress : public InstallProgress {
public:
    void OnStart(std::uint64_t totalBytes) override;
    void OnFile(const std::filesystem::path& source) override;
    void OnBytes(std::uint64_t bytesDone) override;
    bool CancelRequested() override;

    // What the receiver saw, so that the benchmark can tell a truthful
    // progress from a broken one.
    bool Truthful() const;
    unsigned Updates() const { return m_updates; }

private:
    void Show();

    using Clock = std::chrono::steady_clock;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_nextUpdate = m_start;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_bytesDone = 0;
    std::mutex m_fileLock;
    std::filesystem::path m_file;
    std::atomic<bool> m_cancel{false};
    wxString m_message;
    int m_value = 0;
    unsigned m_starts = 0;
    unsigned m_updates = 0;
    bool m_bytesBeforeStart = false;
    bool m_wentBack = false;
};
