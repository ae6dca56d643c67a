// The copy of a large file starts its disk writes as it goes and drops what
// is written from the page cache, so that an install of a few GB neither
// fills memory nor leaves the whole flush to the commit.
#include "install/file_io.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <fcntl.h>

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

TEST(EarlyWriteback, ALargeCopyIsExactAndMostOfItLeavesThePageCache)
{
    TempDir dir;
    struct statfs info;
    ASSERT_EQ(::statfs(dir.path().c_str(), &info), 0);
    if (long(info.f_type) == kTmpfsMagic)
        GTEST_SKIP() << "the temporary folder is on tmpfs, whose pages never go to a disk";

    // Not a whole number of the copy's pieces or writeback windows, and no
    // two pieces alike, so that a piece written at the wrong place shows.
    std::string bytes((32u << 20) + 12345, '\0');
    std::mt19937_64 random(15);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = random();
        bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
    }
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

} // namespace
