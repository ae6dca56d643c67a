// The copy of a large file starts its disk writes as it goes and drops what
// is written from the page cache, so that an install of a few GB neither
// fills memory nor leaves the whole flush to the commit; small copies made
// with a flush plan are written in the background while the copy goes on.
#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

constexpr long kTmpfsMagic = 0x01021994;

// The share (0 to 1) of the file's pages in the page cache now.
double ResidentShare(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::size_t size = fs::file_size(file);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int got = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    if (got != 0)
        return -1;
    std::size_t count = 0;
    for (unsigned char pageIn : resident)
        count += pageIn & 1;
    return double(count) / double(resident.size());
}

// No two pieces alike, so that a piece written at the wrong place shows,
// and nothing a file system could compress.
std::string PatternlessBytes(std::size_t size, std::uint64_t start)
{
    std::string bytes(size, '\0');
    std::mt19937_64 generator(start);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = generator();
        bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
    }
    return bytes;
}

TEST(EarlyWriteback, ALargeCopyIsExactAndMostOfItLeavesThePageCache)
{
    TempDir dir;
    struct statfs info;
    ASSERT_EQ(::statfs(dir.path().c_str(), &info), 0);
    if (long(info.f_type) == kTmpfsMagic)
        GTEST_SKIP() << "the temporary folder is on tmpfs, whose pages never go to a disk";

    // Not a whole number of the copy's pieces or writeback windows.
    const std::string bytes = PatternlessBytes((32u << 20) + 12345, 15);
    WriteFile(dir / "large.wav", bytes);
    std::uint64_t counted = 0;
    ASSERT_FALSE(CopyFileContents(dir / "large.wav", dir / "copy.wav", [&](std::uint64_t piece) {
        counted += piece;
        return true;
    }));
    EXPECT_EQ(counted, bytes.size());
    // Looked at before the content is read back, which brings it in again.
    const double resident = ResidentShare(dir / "copy.wav");
    ASSERT_GE(resident, 0) << "mincore failed";
    EXPECT_LT(resident, 0.5);
    EXPECT_TRUE(ReadFile(dir / "copy.wav") == bytes);
}

// The bytes the block device holding `folder` has written since it started
// (the sectors in /sys/dev/block/MAJ:MIN/stat), or -1 where no such device
// can be read.
long long BytesWrittenByDevice(const fs::path& folder)
{
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0)
        return -1;
    std::ifstream stat("/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":"
                       + std::to_string(minor(status.st_dev)) + "/stat");
    long long field = 0, sectorsWritten = -1;
    for (int i = 0; i < 7 && stat >> field; ++i)
        sectorsWritten = i == 6 ? field : -1;
    return sectorsWritten < 0 ? -1 : sectorsWritten * 512;
}

// A folder open for reading, closed at the end of its scope.
struct FolderHandle {
    explicit FolderHandle(const fs::path& folder) : fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FolderHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd;
};

// Whether a flush plan takes the file system of `folder` for one whose
// syncfs is trusted, as it does for a copy's new files there (asked of a
// plan of its own, which starts nothing for the plan of the test).
bool SyncfsTrustedAt(const fs::path& folder)
{
    const FolderHandle handle(folder);
    if (handle.fd < 0)
        return false;
    FlushPlan probe;
    std::error_code error;
    return probe.KindForNewFiles(handle.fd, error) == FlushKind::WholeFileSystem && !error;
}

// Small copies get no writeback of their own (one call per file costs more
// than it saves): with a flush plan on a file system whose syncfs is
// trusted, their writes start in the background, long before the kernel's
// own writeback (after 30 s by default) and before the plan's flush. The
// files stay far below the kernel's threshold for writing back early.
TEST(WritebackAhead, SmallCopiesReachTheDiskBeforeTheFlush)
{
    TempDir dir;
    if (!SyncfsTrustedAt(dir.path()))
        GTEST_SKIP() << "the temporary folder is not on a file system whose syncfs is trusted";
    const long long before = BytesWrittenByDevice(dir.path());
    if (before < 0)
        GTEST_SKIP() << "no block device statistics for the temporary folder";

    constexpr int kFiles = 64;
    constexpr std::size_t kFileBytes = 256u << 10; // below the early writeback of large files
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / "from" / std::to_string(i), PatternlessBytes(kFileBytes, std::uint64_t(i)));
    ASSERT_EQ(::syncfs(FolderHandle(dir.path()).fd), 0); // the sources' own writes are done
    fs::create_directories(dir / "to");
    FlushPlan plan;
    const long long copiesBegan = BytesWrittenByDevice(dir.path());
    for (int i = 0; i < kFiles; ++i)
        ASSERT_FALSE(CopyFileContents(dir / "from" / std::to_string(i), dir / "to" / std::to_string(i), {}, &plan));

    const long long copied = kFiles * static_cast<long long>(kFileBytes);
    long long written = 0;
    for (int wait = 0; wait < 50 && written < copied; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        written = BytesWrittenByDevice(dir.path()) - copiesBegan;
    }
    EXPECT_GE(written, copied) << "the copies were not written before the plan's flush";
    plan.FolderChanged(dir / "to");
    EXPECT_FALSE(plan.MakeDurable());
}

} // namespace
