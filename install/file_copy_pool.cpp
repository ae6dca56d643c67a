#include "install/file_copy_pool.h"

#include <chrono>

#include "install/change_observer.h"
#include "install/file_io.h"

namespace {
// One waiting copy is enough to keep the copy thread busy while the install's
// thread copies a file of its own.
constexpr std::size_t kMostWaiting = 1;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
} // namespace

FileCopyPool::FileCopyPool(FlushPlan* flushes) : m_flushes(flushes), m_helper([this] { Work(); }) {}

FileCopyPool::~FileCopyPool()
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_jobAdded.notify_one();
    m_helper.join();
}

bool FileCopyPool::TryAdd(const std::filesystem::path& from, const std::filesystem::path& to)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped.load() || m_waiting.size() >= kMostWaiting)
            return false;
        m_waiting.push_back({from, to});
    }
    m_jobAdded.notify_one();
    return true;
}

bool FileCopyPool::Finish(const std::function<bool()>& poll)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!Idle()) {
        m_jobDone.wait_for(lock, kPollInterval);
        lock.unlock();
        if (poll && !poll()) {
            Stop();
            return false;
        }
        lock.lock();
    }
    return !m_failure && !m_stopped.load();
}

void FileCopyPool::Stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped.store(true);
    m_waiting.clear();
    m_jobDone.wait(lock, [this] { return !m_busy; });
}

std::optional<FileCopyPool::Failure> FileCopyPool::FirstFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void FileCopyPool::Work()
{
    // The same changes are noted as for a copy on the install's thread, so
    // that a test can stop the process in the middle of the copy thread's work.
    const ByteCounter count = [this](std::uint64_t bytes) {
        NoteChange("copy piece");
        m_bytesCopied.fetch_add(bytes, std::memory_order_relaxed);
        return !m_stopped.load(std::memory_order_relaxed);
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_jobAdded.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // m_quit
        const Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_busy = true;
        lock.unlock();
        NoteChange("make file");
        const std::error_code error = CopyFileContents(job.from, job.to, count, m_flushes);
        lock.lock();
        m_busy = false;
        if (error && !m_stopped.load()) {
            m_failure = Failure{job.from, job.to, error};
            m_stopped.store(true);
            m_waiting.clear();
        }
        m_jobDone.notify_all();
    }
}
