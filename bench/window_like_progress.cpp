/*
 * File and byte reports both end in one throttled refresh, while the order checks run on every
 * byte report, so skipped refreshes hide nothing from the final verdict.
 */
#include "bench/window_like_progress.h"

#include <algorithm>

#include "install/display_name.h"

namespace {
constexpr int kGaugeRange = 1000;
constexpr auto kUpdateInterval = std::chrono::milliseconds(50);
} // namespace

void WindowLikeProgress::OnStart(std::uint64_t totalBytes)
{
    ++m_starts;
    m_totalBytes = totalBytes;
    m_start = Clock::now();
    m_nextUpdate = m_start;
}

void WindowLikeProgress::OnFile(const std::filesystem::path& source)
{
    {
        // Released before Show, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_file = source;
    }
    Show();
}

void WindowLikeProgress::OnBytes(std::uint64_t bytesDone)
{
    if (m_starts == 0)
        m_bytesBeforeStart = true;
    if (bytesDone < m_bytesDone)
        m_wentBack = true;
    m_bytesDone = bytesDone;
    Show();
}

bool WindowLikeProgress::CancelRequested()
{
    return m_cancel.load(std::memory_order_relaxed);
}

void WindowLikeProgress::Show()
{
    const Clock::time_point now = Clock::now();
    if (now < m_nextUpdate)
        return;
    // Counted from now, so a late call brings no burst of catch-up updates.
    m_nextUpdate = now + kUpdateInterval;
    // Capped at the total: of 1200 bytes, 300 gives 250 and 1500 gives 1000; a zero total must not
    // divide.
    m_value = m_totalBytes == 0
        ? 0
        : static_cast<int>(std::min(m_bytesDone, m_totalBytes) * kGaugeRange / m_totalBytes);
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_message = "Copying " + DisplayName(m_file.filename());
    ++m_updates;
}

bool WindowLikeProgress::Truthful() const
{
    // A single start with zero bytes passes without any byte report.
    return m_starts == 1 && !m_bytesBeforeStart && !m_wentBack && m_bytesDone == m_totalBytes;
}
