#include "install/fs/writeback_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Often enough that the disk is rarely idle during a copy, seldom enough
// that each call has a batch of files to write: 25 ms is 10 to 25 MB at the
// speed of a current SSD. A longer interval left the disk idle between
// batches of small files and gained nothing for large ones.
constexpr auto kInterval = std::chrono::milliseconds(25);

std::atomic<bool> g_disabledForTests{false};

} // namespace

WritebackAhead::~WritebackAhead()
{
    Stop();
}

void WritebackAhead::DisableForTests(bool disabled)
{
    g_disabledForTests = disabled;
}

void WritebackAhead::Add(std::uint64_t device, int fd)
{
#ifdef __linux__
    if (g_disabledForTests.load())
        return;
    const std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped
        || std::any_of(m_fileSystems.begin(), m_fileSystems.end(),
                       [device](const FileSystem& known) { return known.device == device; }))
        return;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return; // only the time is lost
    m_fileSystems.push_back({device, own});
    if (m_thread.joinable())
        return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // pthread_create refused (EAGAIN): nothing is written ahead, which
        // costs only time, since the commit flushes what it relies on. No
        // later Add tries again.
        for (const FileSystem& fileSystem : m_fileSystems)
            ::close(fileSystem.fd);
        m_fileSystems.clear();
        m_stopped = true;
    }
#else
    (void)device;
    (void)fd;
#endif
}

void WritebackAhead::Stop()
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    m_stopRequested.notify_all();
    if (m_thread.joinable())
        m_thread.join();
#ifdef __linux__
    for (const FileSystem& fileSystem : m_fileSystems)
        ::close(fileSystem.fd);
#endif
    m_fileSystems.clear();
}

void WritebackAhead::Run()
{
#ifdef __linux__
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopRequested.wait_for(lock, kInterval, [this] { return m_stopped; })) {
        if (!m_smallFilesWritten.exchange(false, std::memory_order_relaxed))
            continue;
        // Stop closes the descriptors only after this thread has ended.
        const std::vector<FileSystem> fileSystems = m_fileSystems;
        lock.unlock();
        for (const FileSystem& fileSystem : fileSystems)
            ::syncfs(fileSystem.fd);
        lock.lock();
    }
#endif
}
