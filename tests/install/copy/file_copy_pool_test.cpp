#include "install/copy/file_copy_pool.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/file_io.h"
#include "install/fs/held_folder.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// Hands copies to a pool by their paths, each folder held once.
class PathCopies {
public:
    explicit PathCopies(FileCopyPool& pool) : m_pool(pool) {}
    bool Add(const fs::path& from, const fs::path& to, const FileCopyPool::Poll& poll = nullptr)
    {
        return m_pool.Add(Held(from.parent_path()), from.filename(), Held(to.parent_path()),
                          to.filename(), poll);
    }

    // Closes the folders held: Windows removes a folder still held open
    // only once it is closed (wine always, Windows without POSIX
    // semantics).
    void LetGo() { m_held.clear(); }

private:
    HeldFolderPtr Held(const fs::path& folder)
    {
        HeldFolderPtr& held = m_held[folder];
        std::error_code error;
        if (!held)
            held = HeldFolder::OpenTop(folder, error);
        EXPECT_TRUE(held) << error.message();
        return held;
    }
    FileCopyPool& m_pool;
    std::map<fs::path, HeldFolderPtr> m_held;
};

// Every file handed over is copied exactly, and the byte count is exactly
// what was copied: folders of one file, of many more files than a batch
// takes, and copies from one folder into two, in turn.
TEST(FileCopyPool, EveryFileHandedOverIsCopiedExactly)
{
    TempDir dir;
    const struct {
        const char* from;
        const char* to;
        int files;
    } folders[] = {
        {"one", "one", 1}, {"many", "many", 300}, {"split", "split-a", 5},
        {"split", "split-b", 5}, {"one-more", "one-more", 1},
    };
    std::uint64_t allBytes = 0;
    FileCopyPool pool;
    PathCopies copies(pool);
    int n = 0;
    for (const auto& folder : folders) {
        fs::create_directories(dir / "copy" / folder.to);
        for (int i = 0; i < folder.files; ++i, ++n) {
            const std::string name = std::to_string(n) + ".wav";
            const std::string bytes(std::size_t(n * 331 % 70000), char('a' + n % 26));
            WriteFile(dir / "source" / folder.from / name, bytes);
            allBytes += bytes.size();
            ASSERT_TRUE(copies.Add(dir / "source" / folder.from / name,
                                 dir / "copy" / folder.to / name));
        }
    }
    EXPECT_TRUE(pool.Finish(nullptr));
    EXPECT_FALSE(pool.FirstFailure());
    EXPECT_EQ(pool.BytesCopied(), allBytes);
    copies.LetGo();
    // The split folder's halves went to two folders; put together, the copy
    // is the source.
    fs::create_directory(dir / "copy" / "split");
    for (const char* half : {"split-a", "split-b"}) {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "copy" / half),
                                fs::directory_iterator()),
                  5);
        for (const auto& entry : fs::directory_iterator(dir / "copy" / half))
            fs::rename(entry.path(), dir / "copy" / "split" / entry.path().filename());
        fs::remove(dir / "copy" / half);
    }
    EXPECT_EQ(Snapshot(dir / "copy"), Snapshot(dir / "source"));
}

// A failed copy is kept for the caller to report, and no further copy is
// taken after it.
TEST(FileCopyPool, AFailureIsReportedAndStopsTheCopies)
{
    TempDir dir;
    fs::create_directory(dir / "copy");
    WriteFile(dir / "source" / "later.wav", "later");
    FileCopyPool pool;
    PathCopies copies(pool);
    ASSERT_TRUE(copies.Add(dir / "source" / "missing.wav", dir / "copy" / "missing.wav"));
    EXPECT_FALSE(pool.Finish(nullptr));
    const std::optional<FileCopyPool::Failure> failure = pool.FirstFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->from, dir / "source" / "missing.wav");
    EXPECT_EQ(failure->to, dir / "copy" / "missing.wav");
#ifndef _WIN32
    EXPECT_EQ(failure->error, std::errc::no_such_file_or_directory);
#endif
    EXPECT_TRUE(failure->error);
    EXPECT_FALSE(copies.Add(dir / "source" / "later.wav", dir / "copy" / "later.wav"));
    EXPECT_FALSE(pool.Finish(nullptr));
    EXPECT_TRUE(fs::is_empty(dir / "copy"));
}

// A poll that answers "stop" ends the wait, and nothing is taken after it.
// (A file this large is not handed over by an install; here it makes a copy
// long enough to be stopped in the middle.)
TEST(FileCopyPool, APollThatSaysStopEndsTheWait)
{
    TempDir dir;
    fs::create_directory(dir / "copy");
    WriteFile(dir / "source" / "long.wav", std::string(64u << 20, 'L'));
    WriteFile(dir / "source" / "later.wav", "later");
    FileCopyPool pool;
    PathCopies copies(pool);
    ASSERT_TRUE(copies.Add(dir / "source" / "long.wav", dir / "copy" / "long.wav"));
    unsigned polls = 0;
    EXPECT_FALSE(pool.Finish([&polls] { return ++polls < 1; }));
    EXPECT_EQ(polls, 1u);
    EXPECT_FALSE(pool.FirstFailure());
    EXPECT_FALSE(copies.Add(dir / "source" / "later.wav", dir / "copy" / "later.wav"));
    EXPECT_FALSE(fs::exists(dir / "copy" / "later.wav"));
    // Stopped between two pieces, the copy removes its file; one that was
    // done already is whole. Never a part of the file.
    if (fs::exists(dir / "copy" / "long.wav")) {
        EXPECT_EQ(fs::file_size(dir / "copy" / "long.wav"), 64u << 20);
    }
}

// Holds the copy threads at their first change until released, so that the
// copies cannot keep up with Add however fast the machine is.
class CopyThreadsHeld {
public:
    CopyThreadsHeld()
    {
        s_testThread = std::this_thread::get_id();
        s_held = true;
        SetChangeObserver(Wait);
    }
    ~CopyThreadsHeld()
    {
        Release();
        SetChangeObserver(nullptr);
    }
    void Release()
    {
        {
            const std::lock_guard<std::mutex> hold(s_lock);
            s_held = false;
        }
        s_released.notify_all();
    }

private:
    static std::error_code Wait(const char*)
    {
        if (std::this_thread::get_id() == s_testThread)
            return {};
        std::unique_lock<std::mutex> hold(s_lock);
        s_released.wait(hold, [] { return !s_held; });
        return {};
    }
    static inline std::mutex s_lock;
    static inline std::condition_variable s_released;
    static inline bool s_held = false;
    static inline std::thread::id s_testThread;
};

// While the copy threads have enough waiting, Add waits for them and polls
// meanwhile; a poll that says stop there drops what waits, and the file
// being added is not copied.
TEST(FileCopyPool, AddWaitsForTheCopiesAndHearsAStop)
{
    TempDir dir;
    fs::create_directory(dir / "copy");
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / "source" / std::to_string(i), std::string(std::size_t(4096), 'x'));
    FileCopyPool pool;
    PathCopies copies(pool);
    CopyThreadsHeld held; // let go before the pool, however the test ends
    unsigned polls = 0;
    int added = 0;
    while (added < kFiles
           && copies.Add(dir / "source" / std::to_string(added), dir / "copy" / std::to_string(added),
                       // Add waits: the copies go on, and the stop ends
                       // them once they are done.
                       [&polls, &held] {
                           held.Release();
                           return ++polls < 1;
                       }))
        ++added;
    EXPECT_EQ(polls, 1u) << "Add never waited";
    EXPECT_LT(added, kFiles);
    pool.Stop();
    EXPECT_FALSE(pool.FirstFailure());
    std::set<std::string> copied;
    for (const auto& entry : fs::directory_iterator(dir / "copy"))
        copied.insert(entry.path().filename().string());
    EXPECT_LT(copied.size(), std::size_t(added));
    EXPECT_EQ(copied.count(std::to_string(added)), 0u);
    for (const std::string& name : copied)
        EXPECT_EQ(fs::file_size(dir / "copy" / name), 4096u) << name;
}

} // namespace
