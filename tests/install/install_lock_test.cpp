// Two installers on one Humwell folder. POSIX only: the other installer is
// a child process made with fork, and the lock is an flock, which a second
// descriptor in the same process meets as another holder (the Windows
// port's mutex is owned by a thread and would let the same thread in).

#include "install/install_ambience.h"

#include <csignal>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/file_io.h"
#include "install/fs/folder_lock.h"
#include "install/progress/install_progress.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

int g_heldWrite = -1, g_releaseRead = -1;

// Stops the install at its first replacement, inside its commit, until
// the test lets it go on.
std::error_code HoldInsideTheCommit(const char* change)
{
    if (std::string(change) != "replace" || g_heldWrite < 0)
        return {};
    const char byte = 'h';
    (void)!::write(g_heldWrite, &byte, 1);
    char go;
    (void)!::read(g_releaseRead, &go, 1);
    g_heldWrite = -1;
    return {};
}

// Writes a byte to a pipe each time the install says it waits.
class WaitReporter : public InstallProgress {
public:
    explicit WaitReporter(int fd) : m_fd(fd) {}
    void OnWaitingForOtherInstall() override
    {
        const char byte = 'w';
        (void)!::write(m_fd, &byte, 1);
    }
private:
    int m_fd;
};

bool ReadByteWithin(int fd, int milliseconds)
{
    pollfd ready{fd, POLLIN, 0};
    char byte;
    return ::poll(&ready, 1, milliseconds) == 1 && ::read(fd, &byte, 1) == 1;
}

Result WaitForResult(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<Result>(WEXITSTATUS(status)) : Result::Failed;
}

TEST(InstallLock, ASecondInstallWaitsForTheFirstAndBothAreListed)
{
    InstallFixture f;
    const fs::path sea = f.WriteSeaPackage();

    int held[2], release[2], waiting[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(waiting), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        g_heldWrite = held[1];
        g_releaseRead = release[0];
        SetChangeObserver(HoldInsideTheCommit);
        LogCapture quiet;
        ::_exit(static_cast<int>(InstallAmbience(f.package, f.humwell).result));
    }
    ASSERT_TRUE(ReadByteWithin(held[0], 60000)) << "the first install never reached its commit";
    const pid_t second = ::fork();
    if (second == 0) {
        WaitReporter progress(waiting[1]);
        LogCapture quiet;
        ::_exit(static_cast<int>(InstallAmbience(sea, f.humwell, &progress).result));
    }
    const bool secondWaited = ReadByteWithin(waiting[0], 60000);
    const char go = 'g';
    ASSERT_EQ(::write(release[1], &go, 1), 1);
    EXPECT_EQ(WaitForResult(first), Result::Installed);
    EXPECT_EQ(WaitForResult(second), Result::Installed);
    EXPECT_TRUE(secondWaited);
    EXPECT_FALSE(ReadByteWithin(waiting[0], 0)) << "told of the wait more than once";

    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\nRain:rain.dat\r\nSea:sea.dat\r\n");
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Sea"), Snapshot(sea / "Sea"));
    EXPECT_EQ(ReadFile(f.humwell / "data" / "sea.dat"), "waves=7\n");
    for (int fd : {held[0], held[1], release[0], release[1], waiting[0], waiting[1]})
        ::close(fd);
}

// Cancels once it has been asked a few times while it waits.
class CancelWhileWaiting : public InstallProgress {
public:
    int waits = 0, asked = 0;
    void OnWaitingForOtherInstall() override { ++waits; }
    bool CancelRequested() override { return waits > 0 && ++asked >= 3; }
};

TEST(InstallLock, AWaitThatIsCancelledChangesNothing)
{
    InstallFixture f;
    FolderLock otherInstall;
    bool acquired = false;
    ASSERT_FALSE(otherInstall.TryAcquire(f.humwell / "data", acquired));
    ASSERT_TRUE(acquired);
    const TreeSnapshot before = Snapshot(f.humwell);

    CancelWhileWaiting progress;
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, &progress);
    EXPECT_EQ(outcome.result, Result::Cancelled);
    EXPECT_TRUE(outcome.humwellUnchanged);
    EXPECT_EQ(progress.waits, 1);
    EXPECT_EQ(progress.asked, 3);
    EXPECT_EQ(Snapshot(f.humwell), before);
    EXPECT_TRUE(log.All().empty()) << log.All();
}

} // namespace
