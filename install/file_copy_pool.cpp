#include "install/file_copy_pool.h"

#include <chrono>

#include "install/change_observer.h"
#include "install/file_io.h"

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

// Where the file name begins in a path: what comes before is its folder.
fs::path::string_type::size_type NameStart(const fs::path& path)
{
    const fs::path::string_type& text = path.native();
#ifdef _WIN32
    const auto separator = text.find_last_of(L"\\/");
#else
    const auto separator = text.find_last_of('/');
#endif
    return separator == fs::path::string_type::npos ? 0 : separator + 1;
}

bool InOneFolder(const fs::path& a, const fs::path& b)
{
    const auto length = NameStart(a);
    return length == NameStart(b) && a.native().compare(0, length, b.native(), 0, length) == 0;
}

fs::path FolderOf(const fs::path& path)
{
    return path.native().substr(0, NameStart(path));
}

fs::path NameOf(const fs::path& path)
{
    return path.native().substr(NameStart(path));
}

} // namespace

FileCopyPool::FileCopyPool(FlushPlan* flushes) : m_flushes(flushes)
{
    for (unsigned i = 0; i < kCopyThreads; ++i)
        m_threads.emplace_back([this] { Work(); });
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

bool FileCopyPool::Add(const fs::path& from, const fs::path& to, const Poll& poll)
{
    if (!m_batch.empty()
        && (m_batch.size() == kBatchFiles || !InOneFolder(from, m_batch.front().from)
            || !InOneFolder(to, m_batch.front().to))
        && !Submit(poll))
        return false;
    if (m_stopped.load())
        return false;
    m_batch.push_back({from, to});
    return true;
}

bool FileCopyPool::Submit(const Poll& poll)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitPolling(lock, m_batchTaken, poll,
                     [this] { return m_waiting.size() < kMostWaiting; })) {
        m_batch.clear();
        return false;
    }
    m_waiting.push_back(std::move(m_batch));
    m_batch.clear();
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
    m_batch.clear();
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

void FileCopyPool::Fail(const Job& job, const std::error_code& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped.load())
        return; // stopped on request, or after the failure that counts
    m_failure = Failure{job.from, job.to, error};
    m_stopped.store(true);
    m_waiting.clear();
}

void FileCopyPool::CopyBatch(const Batch& batch)
{
    OpenFolder from, to;
    std::error_code error = from.Open(FolderOf(batch.front().from));
    if (!error)
        error = to.Open(FolderOf(batch.front().to));
    FlushKind kind = FlushKind::None;
    if (!error && m_flushes)
        kind = m_flushes->KindForNewFiles(to.Handle(), error);
    if (error) {
        Fail(batch.front(), error);
        return;
    }
    // The same changes are noted as for a copy on the install's thread, so
    // that a test can stop the process in the middle of a copy thread's work.
    const ByteCounter count = [this](std::uint64_t bytes) {
        NoteChange("copy piece");
        m_bytesCopied.fetch_add(bytes, std::memory_order_relaxed);
        return !m_stopped.load(std::memory_order_relaxed);
    };
    for (const Job& job : batch) {
        if (m_stopped.load(std::memory_order_relaxed))
            return;
        NoteChange("make file");
        error = CopyFileContents(from, NameOf(job.from), to, NameOf(job.to), count, kind,
                                 m_flushes);
        if (error) {
            Fail(job, error);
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
