// Trees as deep as a package may make them: the install's cost grows with
// the depth, not with its square, and a tree deeper than the installer can
// hold open is refused before any change.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "install/fs/held_folder.h"
#include "install/install_ambience.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace test;
using Result = InstallOutcome::Result;

#ifndef _WIN32
// Deeper than a path may be long: the trees are made and read by
// descriptors, each folder from the one above it, all named "d".
class DeepWalk {
public:
    // The folder `depth` folders down from `top` (`top` itself is the
    // first), made on the way where `make`.
    DeepWalk(const fs::path& top, int depth, bool make)
    {
        m_fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 1; m_fd >= 0 && i < depth; ++i) {
            if (make)
                ::mkdirat(m_fd, "d", 0755);
            const int next = ::openat(m_fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(m_fd);
            m_fd = next;
        }
    }
    ~DeepWalk()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Write(const char* name, const std::string& bytes) const
    {
        const int fd = ::openat(m_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0
            && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0)
            ::close(fd);
        return written;
    }
    std::string Read(const char* name) const
    {
        const int fd = ::openat(m_fd, name, O_RDONLY | O_CLOEXEC);
        std::string bytes;
        char buffer[256];
        ssize_t got;
        while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        if (fd >= 0)
            ::close(fd);
        return bytes;
    }
private:
    int m_fd = -1;
};

// A package whose audio tree is `depth` folders deep (its own folder
// included), a file at the bottom and one half-way.
void MakeDeepPackage(InstallFixture& f, int depth)
{
    fs::create_directories(f.package / "Rain");
    ASSERT_TRUE(DeepWalk(f.package / "Rain", depth, true).Write("bottom.wav", "RIFF bottom"));
    ASSERT_TRUE(DeepWalk(f.package / "Rain", depth / 2, false).Write("middle.wav", "RIFF middle"));
}

// 1,500 folders deep, with the usual limit of open files raised as far as
// the system lets the installer: installed, every file where it belongs.
TEST(DeepTree, FifteenHundredFoldersDeepInstall)
{
    InstallFixture f;
    MakeDeepPackage(f, 1500);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    EXPECT_EQ(DeepWalk(f.humwell / "audio" / "Rain", 1500, false).Read("bottom.wav"), "RIFF bottom");
    EXPECT_EQ(DeepWalk(f.humwell / "audio" / "Rain", 750, false).Read("middle.wav"), "RIFF middle");
    std::vector<fs::path> inAudio;
    for (const auto& entry : fs::directory_iterator(f.humwell / "audio"))
        inAudio.push_back(entry.path().filename());
    EXPECT_EQ(inAudio, std::vector<fs::path>{"Rain"});
}

// Where the system lets the process open 1,024 files at most, a tree of
// 400 folders is deeper than the copy can hold open: the install is
// refused, saying how deep the tree is, and Humwell's folder is as it was.
// In a child process, whose limit can be lowered for good.
TEST(DeepTree, ATreeDeeperThanCanBeHeldOpenIsRefusedBeforeAnyChange)
{
    InstallFixture f;
    MakeDeepPackage(f, 400);
    const TreeSnapshot before = Snapshot(f.humwell);
    // The fixture's own audio tree is not part of a deep package.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {1024, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(3);
        LogCapture quiet;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        const bool refused = outcome.result == Result::Refused
            && outcome.message.Contains("400 folders deep");
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused, or the message does not say how deep";
    EXPECT_EQ(Snapshot(f.humwell), before);
}

// A tree exactly as deep as the copy can hold open is installed, and one a
// folder deeper is refused before any change, saying how deep it is and how
// deep the installer can go. The limit is lowered as the installer computes
// it: from the files the process may open (512 here), in a child process,
// whose limit can be lowered for good; its tree is made there, below it.
struct AtTheLimit {
    const char* what;
    int beyond; // folders deeper than the deepest the installer can go
    Result result;
};

std::ostream& operator<<(std::ostream& out, const AtTheLimit& c)
{
    return out << c.what;
}

class DeepTreeAtTheLimit : public testing::TestWithParam<AtTheLimit> {};

TEST_P(DeepTreeAtTheLimit, IsInstalledOrRefusedByOneFolder)
{
    InstallFixture f;
    const TreeSnapshot before = Snapshot(f.humwell);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {512, 512};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(3);
        // Humwell's audio folder is held open as well as the tree's own.
        const int deepest = static_cast<int>(DeepestTreeToHold()) - 1;
        const int depth = deepest + GetParam().beyond;
        fs::create_directories(f.package / "Rain");
        if (!DeepWalk(f.package / "Rain", depth, true).Write("bottom.wav", "RIFF bottom"))
            ::_exit(4);
        LogCapture quiet;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        if (outcome.result != GetParam().result)
            ::_exit(1);
        if (outcome.result == Result::Installed)
            ::_exit(DeepWalk(f.humwell / "audio" / "Rain", depth, false).Read("bottom.wav")
                            == "RIFF bottom"
                        ? 0
                        : 2);
        const wxString says = wxString::Format("is %d folders deep; this installer can go at most "
                                               "%d folders deep",
                                               depth, deepest);
        ::_exit(outcome.message.Contains(says) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (WEXITSTATUS(status) == 1   ? "not the outcome expected"
            : WEXITSTATUS(status) == 2 ? "not installed whole, or the message does not say how deep"
                                       : "the child could not set up");
    if (GetParam().result == Result::Refused) {
        EXPECT_EQ(Snapshot(f.humwell), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneFolderEitherSide, DeepTreeAtTheLimit,
    testing::Values(AtTheLimit{"as deep as the installer can go", 0, Result::Installed},
                    AtTheLimit{"a folder deeper", 1, Result::Refused}));

// Runs `work` in a child process whose stack may grow to 256 KiB at most,
// far less than a walk by calls of its own needs for a tree 15,000 folders
// deep: true when it returned true, false when it did not or crashed.
bool InChildWithSmallStack(const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const struct rlimit limit = {256 << 10, 256 << 10};
        if (::setrlimit(RLIMIT_STACK, &limit) != 0)
            ::_exit(3);
        LogCapture quiet;
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Deeper than the checks walk and than any stack holds: the install is
// refused by the tree's depth, before any change, and does not crash on
// its way there (the name check and the measure walk by stacks of their
// own, and stop past the deepest tree an install may hold).
TEST(DeepTree, FifteenThousandFoldersDeepIsRefusedWithoutACrash)
{
    InstallFixture f;
    MakeDeepPackage(f, 15000);
    const TreeSnapshot before = Snapshot(f.humwell);
    EXPECT_TRUE(InChildWithSmallStack([&f] {
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        return outcome.result == Result::Refused
            && outcome.message.Contains("is more than 4096 folders deep");
    })) << "crashed, not refused, or the message does not say how deep";
    EXPECT_EQ(Snapshot(f.humwell), before);
}

// A tree another user made 15,000 folders deep where the install removes
// one (a temporary name the mending clears, a replaced folder): removed
// whole, by a walk that holds a descriptor per level and no stack frame.
TEST(DeepTree, RemovingATreeFifteenThousandFoldersDeepNeedsNoStack)
{
    TempDir dir;
    fs::create_directories(dir / "deep");
    ASSERT_TRUE(DeepWalk(dir / "deep", 15000, true).Write("bottom.wav", "RIFF bottom"));
    ASSERT_TRUE(DeepWalk(dir / "deep", 7000, false).Write("middle.wav", "RIFF middle"));
    WriteFile(dir / "beside.wav", "stays");
    DeepestTreeToHold(); // as many descriptors as the system allows
    EXPECT_TRUE(InChildWithSmallStack([&dir] {
        std::error_code error;
        const HeldFolderPtr top = HeldFolder::OpenTop(dir.path(), error);
        return top && !top->RemoveTree("remove", "deep");
    })) << "crashed, or the removal failed";
    EXPECT_FALSE(fs::exists(dir / "deep"));
    EXPECT_EQ(ReadFile(dir / "beside.wav"), "stays");
}
#endif

} // namespace
