#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <wx/string.h>

#include "install/install_progress.h"

// A progress receiver that costs what the window's does, without a window:
// it reads the clock on every call, keeps the file's name, and at most every
// 100 ms works out the gauge's value and the message the dialog would show.
class WindowLikeProgress : public InstallProgress {
public:
    void OnStart(std::uint64_t totalBytes) override;
    void OnFile(const std::filesystem::path& source) override;
    void OnBytes(std::uint64_t bytesDone) override;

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
    std::filesystem::path m_file;
    wxString m_message;
    int m_value = 0;
    unsigned m_starts = 0;
    unsigned m_updates = 0;
    bool m_bytesBeforeStart = false;
    bool m_wentBack = false;
};
