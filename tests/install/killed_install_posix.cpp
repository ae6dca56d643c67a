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
} // namespace

bool InstallKilledAt(const InstallFixture& f, int n, Counted counted)
{
    const pid_t child = ::fork();
    if (child == 0) {
        EndAtChange(n, counted, KillThisProcess);
        LogCapture quiet;
        InstallAmbience(f.package, f.humwell);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace test
