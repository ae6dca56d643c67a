#include "install/copy/file_copy_pool.h"

#include <chrono>
#include <system_error>

#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"

namespace fs = std::filesystem;

namespace {

// Two copy threads keep two cores busy; while one waits for the disk (a
// folder's block being written, say) the other goes on.
constexpr unsigned kCopyThreads = 2;
// Files in a batch: a folder of the usual size goes over whole, to one copy
// thread, and a folder of thousands of files is still shared by both.
constexpr std::size_t kBatchFiles = 64;
// Batches waiting: two for each copy thread, so that it finds work while
// the install's thread waits for the disk (making a folder, say).
constexpr std::size_t kMostWaiting = 2 * kCopyThreads;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

} // namespace

FileCopyPool::FileCopyPool(FlushPlan* flushes) : m_flushes(flushes)
{
    m_threads.reserve(kCopyThreads);
    for (unsigned i = 0; i < kCopyThreads; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // pthread_create refused (EAGAIN: RLIMIT_NPROC or the system's
            // limit of threads reached). The threads that started do the
            // work; with none, Running tells the install to copy by itself
            // and Add takes nothing.
            break;
        }
    }
    // With no copy thread, whatever were handed over would wait for ever.
    if (m_threads.empty())
        m_stopped.store(true);
}

FileCopyPool::~FileCopyPool()
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_batchAdded.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

template <class Done>
bool FileCopyPool::WaitPolling(std::unique_lock<std::mutex>& lock,
                               std::condition_variable& condition, const Poll& poll, Done done)
{
    while (!done() && !m_stopped.load()) {
        condition.wait_for(lock, kPollInterval);
        if (!poll)
            continue;
        lock.unlock();
        const bool goOn = poll();
        lock.lock();
        if (!goOn) {
            lock.unlock();
            Stop();
            lock.lock();
            return false;
        }
    }
    return !m_stopped.load();
}

bool FileCopyPool::Add(const HeldFolderPtr& from, const fs::path& fromName,
                       const HeldFolderPtr& to, const fs::path& toName, const Poll& poll)
{
    if (!m_batch.empty()
        && (m_batch.jobs.size() == kBatchFiles || from != m_batch.from || to != m_batch.to)
        && !Submit(poll))
        return false;
    if (m_stopped.load())
        return false;
    if (m_batch.empty()) {
        m_batch.from = from;
        m_batch.to = to;
    }
    m_batch.jobs.push_back({fromName, toName});
    return true;
}

bool FileCopyPool::Submit(const Poll& poll)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitPolling(lock, m_batchTaken, poll,
                     [this] { return m_waiting.size() < kMostWaiting; })) {
        m_batch = Batch();
        return false;
    }
    m_waiting.push_back(std::move(m_batch));
    m_batch = Batch();
    lock.unlock();
    m_batchAdded.notify_one();
    return true;
}

bool FileCopyPool::Finish(const Poll& poll)
{
    if (!m_batch.empty() && !Submit(poll))
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitPolling(lock, m_batchTaken, poll, [this] { return Idle(); }) && !m_failure;
}

void FileCopyPool::Stop()
{
    m_batch = Batch();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped.store(true);
    m_waiting.clear();
    m_batchTaken.wait(lock, [this] { return m_busy == 0; });
}

std::optional<FileCopyPool::Failure> FileCopyPool::FirstFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void FileCopyPool::Fail(const Batch& batch, const Job& job, const std::error_code& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped.load())
        return; // stopped on request, or after the failure that counts
    m_failure = Failure{batch.from->ShownPathOf(job.from), batch.to->ShownPathOf(job.to), error};
    m_stopped.store(true);
    m_waiting.clear();
}

void FileCopyPool::CopyBatch(const Batch& batch)
{
    FlushKind kind = FlushKind::None;
    std::error_code error;
    if (m_flushes)
        kind = m_flushes->KindForNewFiles(batch.to->Handle(), error);
    if (error) {
        Fail(batch, batch.jobs.front(), error);
        return;
    }
    const ByteCounter count = [this](std::uint64_t bytes) {
        m_bytesCopied.fetch_add(bytes, std::memory_order_relaxed);
        return !m_stopped.load(std::memory_order_relaxed);
    };
    for (const Job& job : batch.jobs) {
        if (m_stopped.load(std::memory_order_relaxed))
            return;
        error = CopyFileContents(*batch.from, job.from, *batch.to, job.to, "make file", count,
                                 kind, m_flushes);
        if (error) {
            Fail(batch, job, error);
            return;
        }
    }
}

void FileCopyPool::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_batchAdded.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // m_quit
        const Batch batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_busy;
        lock.unlock();
        m_batchTaken.notify_all();
        CopyBatch(batch);
        lock.lock();
        --m_busy;
        m_batchTaken.notify_all();
    }
}
