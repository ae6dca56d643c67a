#pragma once

// An install in a child process that ends abruptly just before one of its
// changes to the disk, as a crash or the task manager would stop it: no
// destructor, no flush, no undo runs. On POSIX the child is made with fork
// and kills itself with SIGKILL; on Windows it is this test program started
// again, which ends itself with TerminateProcess.

#include <string>
#include <vector>

#include "tests/install/test_support.h"

namespace test {

// Which changes are counted: all of them, or the copy threads' alone
// (file_copy_pool.h), whose place among the others depends on how the
// threads take turns.
enum class Counted { AllChanges, CopyThreadChangesOnly };

// Installs `f.package` into `f.humwell` in a child process that is ended
// just before its `n`th change (counted from 1). False when the install
// ended before it got that far.
bool InstallKilledAt(const InstallFixture& f, int n, Counted counted = Counted::AllChanges);

// In the child: makes the change observer call `end` just before the `n`th
// change counted, where the thread that calls this is the install's own,
// and fail each change in `failing` (counted the same way) as the system
// would (an input/output error), without making it.
void EndAtChange(int n, Counted counted, void (*end)(), std::vector<int> failing = {});

// Whether the kill tests try a sample of their kill points rather than
// every one: where AMBIENCE_TEST_KILL_POINTS is "sample", as
// tests/CMakeLists.txt sets it under wine, where each kill starts a process.
bool KillPointsSampled();

// The kill points, counted from 1, that a test tries among an install's
// `changes` (the names its change observer saw, in order): every one, or
// where sampled, the first and the last of each kind of change before the
// commit began, and every change from the commit's first rename on, where
// the outcome turns.
std::vector<int> KillPointsOf(const std::vector<std::string>& changes);

// The kill points of the copy threads' changes, whose number varies from
// one install to the next: 1, 2, 3, ... until an install ends before one,
// or where sampling, 1, 2, 3, 6, 12, ...
int NextCopyThreadKillPoint(int k);

#ifndef _WIN32
// As InstallKilledAt, where the changes in `failing` fail first: the kill
// then comes while the failure is undone. A `killAt` of 0 kills nothing.
bool InstallFailingThenKilledAt(const InstallFixture& f, std::vector<int> failing, int killAt);
#endif

#ifdef _WIN32
// When this program was started as such a child (by InstallKilledAt), runs
// its install, sets `exitCode` and says true; false for a test run.
bool RunAsKilledInstall(int& exitCode);
#endif

} // namespace test
