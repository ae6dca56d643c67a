#include "bench/timed_child.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// One "Name:   123 kB" line of /proc/self/status; -1 when it is missing.
long StatusKiB(const char* name)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// Forks; the child runs `inChild` and never returns. The parent reaps it
// and fills in the times.
template <typename InChild>
ChildRun Measure(InChild inChild)
{
    ChildRun run;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        run.problem = std::string("fork failed: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        // The parent's handlers only set a flag; the child just stops.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        inChild(); // does not return
    }
    int status = 0;
    rusage usage{};
    pid_t reaped;
    while ((reaped = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (reaped < 0) {
        run.problem = std::string("wait4 failed: ") + std::strerror(errno);
        return run;
    }
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.userSeconds = Seconds(usage.ru_utime);
    run.systemSeconds = Seconds(usage.ru_stime);
    run.maxRssKiB = usage.ru_maxrss; // KiB on Linux
    if (WIFEXITED(status)) {
        run.succeeded = WEXITSTATUS(status) == 0;
        if (WEXITSTATUS(status) == 127)
            run.problem = "could not be started";
    } else if (WIFSIGNALED(status)) {
        run.problem = std::string("stopped by signal ") + strsignal(WTERMSIG(status));
    }
    return run;
}

} // namespace

ChildRun RunFunctionInChild(const std::function<bool()>& work)
{
    int report[2];
    if (::pipe(report) != 0) {
        ChildRun run;
        run.problem = std::string("pipe failed: ") + std::strerror(errno);
        return run;
    }
    ChildRun run = Measure([&] {
        ::close(report[0]);
        const long before = StatusKiB("VmRSS");
        const bool ok = work();
        const long after = StatusKiB("VmHWM");
        char text[64];
        const int length = std::snprintf(text, sizeof text, "%ld %ld\n", before, after);
        if (::write(report[1], text, std::size_t(length)) < 0) {
            // The parent then shows the figures as unknown.
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    });
    ::close(report[1]);
    char text[64] = {};
    std::size_t got = 0;
    ssize_t piece;
    while (got + 1 < sizeof text
           && ((piece = ::read(report[0], text + got, sizeof text - 1 - got)) > 0
               || (piece < 0 && errno == EINTR)))
        got += piece > 0 ? std::size_t(piece) : 0;
    ::close(report[0]);
    long before = -1, after = -1;
    if (std::sscanf(text, "%ld %ld", &before, &after) == 2) {
        run.rssBeforeKiB = before;
        run.hwmAfterKiB = after;
    }
    return run;
}

ChildRun RunCommandInChild(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    return Measure([&] {
        ::execvp(arguments[0], arguments.data());
        std::fprintf(stderr, "cannot run %s: %s\n", arguments[0], std::strerror(errno));
        ::_exit(127);
    });
}
