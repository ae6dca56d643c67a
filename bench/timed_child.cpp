/*
 * Forks a child, waits for it with wait4 and turns its exit status and resource usage into a
 * ChildRun. Both entry points go through Measure and differ in what the child does: one calls a
 * function and sends memory figures and a timestamp back through a pipe, the other replaces itself
 * with a command. The pipe is read only after the child has been reaped, which works because the
 * report is one short line that fits in the pipe's buffer. Failed system calls end up in `problem`
 * instead of being thrown.
 */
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
        // The colon check keeps a name from matching a longer one that merely starts with it.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// Forks; the child runs `inChild` and never returns. The parent reaps it
// and fills in the times; `start` is when it forked.
template <typename InChild>
ChildRun Measure(InChild inChild, std::chrono::steady_clock::time_point& start)
{
    ChildRun run;
    // Text still buffered at the fork would be copied into the child and could be printed by both
    // processes.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    start = std::chrono::steady_clock::now();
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
    // A handled signal interrupts the wait with EINTR; waiting again keeps the child's status and
    // usage from being lost.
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

ChildRun RunFunctionInChild(
    const std::function<bool(const std::function<void()>& resultShown)>& work)
{
    int report[2];
    if (::pipe(report) != 0) {
        ChildRun run;
        run.problem = std::string("pipe failed: ") + std::strerror(errno);
        return run;
    }
    std::chrono::steady_clock::time_point start;
    ChildRun run = Measure([&] {
        ::close(report[0]);
        const long before = StatusKiB("VmRSS");
        // steady_clock is CLOCK_MONOTONIC, the same in the parent.
        long long shownAt = -1;
        const bool ok = work([&shownAt] {
            // Only the first call sets the time; later ones leave it as it is.
            if (shownAt < 0)
                shownAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        });
        const long after = StatusKiB("VmHWM");
        char text[96];
        const int length =
            std::snprintf(text, sizeof text, "%ld %ld %lld\n", before, after, shownAt);
        if (::write(report[1], text, std::size_t(length)) < 0) {
            // The parent then shows the figures as unknown.
        }
        // _exit skips the usual flushing, so what the work printed must be written out here.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }, start);
    ::close(report[1]);
    char text[96] = {};
    std::size_t got = 0;
    ssize_t piece;
    // Reads to the end of the pipe, which comes once the parent's write end, closed above, and the
    // child's are both gone. One byte stays free so that the text keeps a terminating zero.
    while (got + 1 < sizeof text
           && ((piece = ::read(report[0], text + got, sizeof text - 1 - got)) > 0
               || (piece < 0 && errno == EINTR)))
        got += piece > 0 ? std::size_t(piece) : 0;
    ::close(report[0]);
    long before = -1, after = -1;
    long long shownAt = -1;
    // After a failed fork or a child that died early the text is empty, so the figures stay at -1.
    if (std::sscanf(text, "%ld %ld %lld", &before, &after, &shownAt) == 3) {
        run.rssBeforeKiB = before;
        run.hwmAfterKiB = after;
        // A start at 5,000,000,000 ns and a result shown at 5,250,000,000 ns give 0.25 s.
        if (shownAt >= 0)
            run.resultSeconds =
                double(shownAt
                       - std::chrono::duration_cast<std::chrono::nanoseconds>(
                             start.time_since_epoch())
                             .count())
                / 1e9;
    }
    return run;
}

ChildRun RunCommandInChild(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    arguments.push_back(nullptr);
    std::chrono::steady_clock::time_point start;
    return Measure(
        [&] {
            ::execvp(arguments[0], arguments.data());
            std::fprintf(stderr, "cannot run %s: %s\n", arguments[0], std::strerror(errno));
            ::_exit(127);
        },
        start);
}
