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
#include <vector>

#include "install/fs/held_folder.h"

// Copies small files on copy threads of their own beside the thread that
// runs the install, so that both cores work on a tree of many files while
// the install's thread walks the tree, makes its folders and reports the
// progress. Only for new files in folders the install made: they need no
// bookkeeping, since undoing the install removes such a folder whole. The
// copies go over in batches of files from one folder into one folder: a
// copy thread finds each by its name in the held folders (held_folder.h), so
// that a file costs no lookup of its whole path, the threads mostly work in
// different folders and so seldom wait for each other's changes to one
// folder, and the install's thread wakes them once for many files. A few
// batches wait at most, so memory does not grow with the number of files.
//
// The copy threads never log and never report progress: the install's
// thread, the one that calls Add, Finish and Stop, asks for the bytes
// copied and the first failure, and logs and reports them itself. After a
// failure or Stop, the copies still waiting are dropped and a copy under way
// stops between two pieces and removes its file.
class FlushPlan;

class FileCopyPool {
public:
    struct Failure {
        std::filesystem::path from, to;
        std::error_code error;
    };
    // Called while the caller waits; false stops the copies.
    using Poll = std::function<bool()>;

    // The largest file worth handing over: one that is copied in one or two
    // pieces anyway. Larger ones are better copied where the progress of
    // each piece is reported and a cancel is heard between them.
    static constexpr std::uintmax_t kLargestFile = 1 << 20;

    // Each copy is made durable as `flushes` plans it, if there is one.
    // A copy thread that the system refuses to start is left out.
    explicit FileCopyPool(FlushPlan* flushes = nullptr);
    // Stops and waits for the copy threads.
    ~FileCopyPool();
    FileCopyPool(const FileCopyPool&) = delete;
    FileCopyPool& operator=(const FileCopyPool&) = delete;

    // Hands the copy of `fromName` in `from` to the new file `toName` in
    // `to` to the copy threads.
    // Copies from one folder into one folder go over together, once a
    // batch is full or the next copy is for other folders; while enough
    // batches wait already, this waits for the copy threads to take one,
    // calling `poll` about every 20 ms; a `poll` that returns false stops
    // the copies. False when the copies have stopped (a failure, Stop or the
    // poll): the file is not copied then.
    bool Add(const HeldFolderPtr& from, const std::filesystem::path& fromName,
             const HeldFolderPtr& to, const std::filesystem::path& toName,
             const Poll& poll = nullptr);
    // Waits until every copy handed over is done, calling `poll` about every
    // 20 ms meanwhile; a `poll` that returns false stops the copies. True
    // when all of them succeeded.
    bool Finish(const Poll& poll);
    // Drops the copies waiting and returns once the copy threads are idle.
    void Stop();

    // Whether a copy thread started: without one, nothing handed over
    // would ever be copied, and the install copies on its own thread.
    bool Running() const { return !m_threads.empty(); }

    // The bytes the copy threads have copied so far; any thread may ask.
    std::uint64_t BytesCopied() const { return m_bytesCopied.load(std::memory_order_relaxed); }
    // The first copy that failed, once one has.
    std::optional<Failure> FirstFailure() const;

private:
    struct Job {
        std::filesystem::path from, to; // the names in the batch's folders
    };
    struct Batch {
        HeldFolderPtr from, to;
        std::vector<Job> jobs;
        bool empty() const { return jobs.empty(); }
    };
    void Work();
    // Hands m_batch over, waiting for room as Add does.
    bool Submit(const Poll& poll);
    // Copies a batch on a copy thread, up to its first failure.
    void CopyBatch(const Batch& batch);
    void Fail(const Batch& batch, const Job& job, const std::error_code& error);
    bool Idle() const { return m_waiting.empty() && m_busy == 0; }
    // Waits on `condition` until `done` or the copies stop, polling.
    template <class Done>
    bool WaitPolling(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                     const Poll& poll, Done done);

    Batch m_batch; // being filled by the thread that adds, not yet handed over
    mutable std::mutex m_mutex;
    std::condition_variable m_batchAdded;
    std::condition_variable m_batchTaken; // a batch was taken or copied
    std::deque<Batch> m_waiting;
    unsigned m_busy = 0; // copy threads copying a batch
    bool m_quit = false;
    std::optional<Failure> m_failure;
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint64_t> m_bytesCopied{0};
    FlushPlan* const m_flushes;
    std::vector<std::thread> m_threads; // last: they start once everything above exists
};
