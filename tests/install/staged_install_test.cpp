#include "install/staged_install.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <optional>

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

#ifdef _WIN32
// A file that another program holds open without sharing cannot be renamed:
// a rename that fails in the middle of a commit.
class StuckFile {
public:
    explicit StuckFile(const fs::path& file) : m_file(file) {}
    bool Stick() { m_held.emplace(m_file); return m_held->IsOpen(); }
    void Release() { m_held.reset(); }
private:
    fs::path m_file;
    std::optional<HeldOpenFile> m_held;
};
#else
// An immutable file cannot be renamed, even by root: a rename that fails in
// the middle of a commit. Needs the right to set the flag and a file system
// that has it.
bool SetImmutable(const fs::path& file, bool immutable)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class StuckFile {
public:
    explicit StuckFile(const fs::path& file) : m_file(file) {}
    bool Stick() { return SetImmutable(m_file, true); }
    void Release() { SetImmutable(m_file, false); }
private:
    fs::path m_file;
};
#endif

TEST(StagedInstall, ACommitThatFailsHalfwayPutsBackWhatItHadReplaced)
{
    TempDir dir;
    WriteFile(dir / "source" / "new.wav", "new content");
    WriteFile(dir / "humwell" / "a" / "first.wav", "old first");
    WriteFile(dir / "humwell" / "b" / "second.wav", "old second");
    const TreeSnapshot before = Snapshot(dir / "humwell");

    StagedInstall staging;
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "a" / "first.wav"));
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", dir / "humwell" / "b" / "second.wav"));
    StuckFile stuck(dir / "humwell" / "b" / "second.wav");
    if (!stuck.Stick())
        GTEST_SKIP() << "cannot make a file stick here";
    LogCapture log;
    const bool committed = staging.Commit();
    stuck.Release();

    EXPECT_FALSE(committed);
    EXPECT_TRUE(staging.RolledBackCleanly()) << log.All();
    EXPECT_EQ(Snapshot(dir / "humwell"), before)
        << testing::PrintToString(PathsOf(Snapshot(dir / "humwell")));
    EXPECT_TRUE(log.All().Contains("can't commit changes")) << log.All();
}

} // namespace
