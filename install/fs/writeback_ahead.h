#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Starts the disk writes of the small files an install copies while it still
// copies, on the file systems whose `syncfs` the commit relies on
// (FlushKind::WholeFileSystem): a thread of its own calls `syncfs` on each of
// them every kInterval in which small files were written, so that the
// commit's own `syncfs` finds little left to write and the install ends
// about when the disk does. A file system of thousands of small files is
// written in a few large batches this way, where starting each file's writes
// by itself (sync_file_range) costs the copying threads more CPU than it
// saves. A large file starts its own writes as it is copied, and a `syncfs`
// meanwhile would only flush the disk's cache again and again, each flush
// holding back the writes queued behind it. Nothing here makes anything
// durable that the install relies on: the commit's flushes stay, and a
// failure here costs only time. Only on Linux; elsewhere Add does nothing.
class WritebackAhead {
public:
    WritebackAhead() = default;
    // Stops, as Stop does.
    ~WritebackAhead();
    WritebackAhead(const WritebackAhead&) = delete;
    WritebackAhead& operator=(const WritebackAhead&) = delete;

    // The file system `device`, which holds the open descriptor `fd`, is
    // written ahead from now on (the thread starts with the first one). Any
    // thread may call it; after Stop it does nothing.
    void Add(std::uint64_t device, int fd);
    // Small files were written: the next turn writes them out. Any thread.
    void SmallFilesWritten() { m_smallFilesWritten.store(true, std::memory_order_relaxed); }
    // Ends the writes ahead for good and waits for the thread, which may be
    // inside a `syncfs` (whose writes the caller's own flush would wait
    // for anyway).
    void Stop();

    // For the tests that must see only the flushes the install relies on.
    static void DisableForTests(bool disabled);

private:
    void Run();

    struct FileSystem {
        std::uint64_t device;
        int fd; // a duplicate, closed by Stop
    };
    std::atomic<bool> m_smallFilesWritten{false};
    std::mutex m_mutex;
    std::condition_variable m_stopRequested;
    std::vector<FileSystem> m_fileSystems;
    bool m_stopped = false;
    std::thread m_thread;
};
