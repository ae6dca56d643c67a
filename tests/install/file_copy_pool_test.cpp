#include "install/file_copy_pool.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "install/file_io.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// What the copy thread does not take, the caller copies: together they
// copy every file, and the copy thread's byte count is exactly what it copied.
TEST(FileCopyPool, TheHelperAndTheCallerTogetherCopyEveryFile)
{
    TempDir dir;
    fs::create_directory(dir / "copy");
    std::uint64_t callerBytes = 0, allBytes = 0;
    FileCopyPool pool;
    unsigned handedOver = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string name = std::to_string(i) + ".wav";
        const std::string bytes(std::size_t(i * 331), char('a' + i % 26));
        WriteFile(dir / "source" / name, bytes);
        allBytes += bytes.size();
        if (pool.TryAdd(dir / "source" / name, dir / "copy" / name)) {
            ++handedOver;
            continue;
        }
        ASSERT_FALSE(CopyFileContents(dir / "source" / name, dir / "copy" / name, nullptr));
        callerBytes += bytes.size();
    }
    EXPECT_TRUE(pool.Finish(nullptr));
    EXPECT_FALSE(pool.FirstFailure());
    EXPECT_GT(handedOver, 0u);
    EXPECT_EQ(pool.BytesCopied(), allBytes - callerBytes);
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
    ASSERT_TRUE(pool.TryAdd(dir / "source" / "missing.wav", dir / "copy" / "missing.wav"));
    EXPECT_FALSE(pool.Finish(nullptr));
    const std::optional<FileCopyPool::Failure> failure = pool.FirstFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->from, dir / "source" / "missing.wav");
    EXPECT_EQ(failure->to, dir / "copy" / "missing.wav");
#ifndef _WIN32
    EXPECT_EQ(failure->error, std::errc::no_such_file_or_directory);
#endif
    EXPECT_TRUE(failure->error);
    EXPECT_FALSE(pool.TryAdd(dir / "source" / "later.wav", dir / "copy" / "later.wav"));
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
    ASSERT_TRUE(pool.TryAdd(dir / "source" / "long.wav", dir / "copy" / "long.wav"));
    unsigned polls = 0;
    EXPECT_FALSE(pool.Finish([&polls] { return ++polls < 1; }));
    EXPECT_EQ(polls, 1u);
    EXPECT_FALSE(pool.FirstFailure());
    EXPECT_FALSE(pool.TryAdd(dir / "source" / "later.wav", dir / "copy" / "later.wav"));
    EXPECT_FALSE(fs::exists(dir / "copy" / "later.wav"));
    // Stopped between two pieces, the copy removes its file; one that was
    // done already is whole. Never a part of the file.
    if (fs::exists(dir / "copy" / "long.wav")) {
        EXPECT_EQ(fs::file_size(dir / "copy" / "long.wav"), 64u << 20);
    }
}

} // namespace
