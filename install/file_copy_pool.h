#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

// Copies small files on the copy thread (m_helper) beside the thread that runs
// the install, so that both cores work on a tree of many files. Only for new
// files in folders the install made: they need no bookkeeping, since undoing
// the install removes such a folder whole. A handful of copies wait at most,
// so memory does not grow with the number of files, and the caller copies a
// file itself while the copy thread has enough to do, which keeps both busy.
//
// The copy thread never logs and never reports progress: the install's thread
// asks for the bytes copied and the first failure, and logs and reports them
// itself. After a failure or Stop, the copies still waiting are dropped and
// a copy under way stops between two pieces and removes its file.
class FlushPlan;

class FileCopyPool {
public:
    struct Failure {
        std::filesystem::path from, to;
        std::error_code error;
    };

    // The largest file worth handing over: one that is copied in one or two
    // pieces anyway. Larger ones are better copied where the progress of
    // each piece is reported and a cancel is heard between them.
    static constexpr std::uintmax_t kLargestFile = 1 << 20;

    // Each copy is made durable as `flushes` plans it, if there is one.
    explicit FileCopyPool(FlushPlan* flushes = nullptr);
    // Stops and waits for the copy thread.
    ~FileCopyPool();
    FileCopyPool(const FileCopyPool&) = delete;
    FileCopyPool& operator=(const FileCopyPool&) = delete;

    // Hands the copy of `from` to the new file `to` to the copy thread; false
    // when enough copies are waiting already (or the copies have stopped), and
    // the caller copies the file itself.
    bool TryAdd(const std::filesystem::path& from, const std::filesystem::path& to);
    // Waits until every copy handed over is done, calling `poll` about every
    // 20 ms meanwhile; a `poll` that returns false stops the copies. True
    // when all of them succeeded.
    bool Finish(const std::function<bool()>& poll);
    // Drops the copies waiting and returns once the copy thread is idle.
    void Stop();

    // The bytes the copy thread has copied so far; any thread may ask.
    std::uint64_t BytesCopied() const { return m_bytesCopied.load(std::memory_order_relaxed); }
    // The first copy that failed, once one has.
    std::optional<Failure> FirstFailure() const;

private:
    struct Job {
        std::filesystem::path from, to;
    };
    void Work();
    bool Idle() const { return m_waiting.empty() && !m_busy; }

    mutable std::mutex m_mutex;
    std::condition_variable m_jobAdded;
    std::condition_variable m_jobDone;
    std::deque<Job> m_waiting;
    bool m_busy = false;
    bool m_quit = false;
    std::optional<Failure> m_failure;
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint64_t> m_bytesCopied{0};
    FlushPlan* const m_flushes;
    std::thread m_helper; // last: starts once everything above exists
};
