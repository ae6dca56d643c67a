#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a piece of work in a child process and measures it the same way for
// both sides: wall time from fork to reaped exit, the child's CPU times and
// its peak resident set size (ru_maxrss from wait4).
struct ChildRun {
    bool succeeded = false;
    double seconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    long maxRssKiB = 0;
    // Only for a function run in the child: VmRSS just before the work and
    // VmHWM just after it (from /proc/self/status), in KiB. -1 when unknown.
    long rssBeforeKiB = -1;
    long hwmAfterKiB = -1;
    // Only for a function run in the child: from fork to the moment the
    // work said the user would be told its outcome; -1 when it said nothing.
    double resultSeconds = -1;
    // Only for an install through the window: the accessibility events a
    // screen reader heard meanwhile; -1 otherwise.
    long accessibilityEvents = -1;
    // Set when the child was stopped by a signal or could not start.
    std::string problem;
};

// The child calls `work` and exits with 0 when it returned true. The work
// may call `resultShown` once, when the user would be told its outcome.
ChildRun RunFunctionInChild(const std::function<bool(const std::function<void()>& resultShown)>& work);

// The child executes `command` (searched in PATH).
ChildRun RunCommandInChild(const std::vector<std::string>& command);
