/*
 * Forks a child that sets the observer in its own copy of the memory, so the parent's counters
 * stay as they were, then waits and reads from the wait status how the child ended.
 */
#include "tests/install/killed_install.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "install/install_ambience.h"

namespace test {

namespace {

void KillThisProcess()
{
    ::kill(::getpid(), SIGKILL);
}

bool InstallInChild(const InstallFixture& f, int killAt, Counted counted, std::vector<int> failing)
{
    const pid_t child = ::fork();
    if (child == 0) {
        EndAtChange(killAt, counted, KillThisProcess, std::move(failing));
        LogCapture quiet;
        InstallAmbience(f.package, f.humwell);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An install that runs to its end leaves through _exit(0), which gives false here.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

bool InstallKilledAt(const InstallFixture& f, int n, Counted counted)
{
    return InstallInChild(f, n, counted, {});
}

bool InstallFailingThenKilledAt(const InstallFixture& f, std::vector<int> failing, int killAt)
{
    return InstallInChild(f, killAt, Counted::AllChanges, std::move(failing));
}

} // namespace test
