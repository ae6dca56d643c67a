// Installs one package into one Humwell folder as the window runs it (see
// relayed_install.h) and ends when the install's thread has ended, with exit
// status 0 only when the install succeeded and its progress was truthful.
// scripts/bench times it with hyperfine, spawn to exit.
//
// With --times FILE it appends one line to FILE: the seconds from the start
// of main to the moment the window would say "successfully installed", to
// the end of the install's thread (the removal of what a reinstall replaced
// included) and to the return from main, so that each can be told apart
// inside hyperfine's time of the whole process.

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "bench/relayed_install.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start, Clock::time_point then)
{
    return std::chrono::duration<double>(then - start).count();
}

int Usage()
{
    std::fprintf(stderr, "usage: timed_install [--times FILE] PACKAGE HUMWELL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point start = Clock::now();
    const char* timesFile = nullptr;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--times") == 0) {
        if (argc < 3)
            return Usage();
        timesFile = argv[2];
        first = 3;
    }
    if (argc - first != 2)
        return Usage();
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "timed_install: the toolkit could not be initialised\n");
        return 1;
    }
    wxLog::SetActiveTarget(new wxLogStderr);

    Clock::time_point installed{};
    const bool succeeded = InstallAsTheWindowDoes(argv[first], argv[first + 1],
                                                  [&] { installed = Clock::now(); });
    const Clock::time_point ended = Clock::now();
    if (!succeeded)
        return 1;
    if (timesFile) {
        std::FILE* out = std::fopen(timesFile, "a");
        if (!out) {
            std::fprintf(stderr, "timed_install: cannot open %s: %s\n", timesFile,
                         std::strerror(errno));
            return 1;
        }
        std::fprintf(out, "%.6f %.6f %.6f\n", SecondsSince(start, installed),
                     SecondsSince(start, ended), SecondsSince(start, Clock::now()));
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "timed_install: cannot write %s\n", timesFile);
            return 1;
        }
    }
    return 0;
}
