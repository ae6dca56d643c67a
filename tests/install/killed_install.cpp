/*
 * Numbers the changes an install makes to the disk, and stops or fails it at chosen numbers.
 * EndAtChange stores the plan in globals and sets the observer, which then counts changes as they
 * are announced and calls the given end function or returns an error. KillPointsOf and
 * NextCopyThreadKillPoint choose the numbers to try, fewer of them where sampling is on.
 */
#include "tests/install/killed_install.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "install/fs/change_observer.h"

namespace test {

namespace {

// The observer is called from the install's thread and from the copy
// threads that copy small files beside it, at once.
int g_endAt = 0;
bool g_copyThreadsOnly = false;
void (*g_end)() = nullptr;
std::thread::id g_installThread;
std::atomic<int> g_changesSeen{0};
std::vector<int> g_failing;

std::error_code EndAtNthChange(const char*)
{
    // Left uncounted, so the install thread's changes shift no number and none of them fails.
    if (g_copyThreadsOnly && std::this_thread::get_id() == g_installThread)
        return {};
    // The increment's own result is kept, since a second read could give another thread's number.
    const int seen = ++g_changesSeen;
    if (seen == g_endAt)
        g_end();
    if (std::find(g_failing.begin(), g_failing.end(), seen) != g_failing.end())
        return std::make_error_code(std::errc::io_error);
    return {};
}

} // namespace

bool KillPointsSampled()
{
    const char* const points = std::getenv("AMBIENCE_TEST_KILL_POINTS");
    return points && std::strcmp(points, "sample") == 0;
}

std::vector<int> KillPointsOf(const std::vector<std::string>& changes)
{
    const int count = static_cast<int>(changes.size());
    std::vector<int> points;
    if (!KillPointsSampled()) {
        for (int n = 1; n <= count; ++n)
            points.push_back(n);
        return points;
    }
    // The commit begins with the first rename of a staged entry to its
    // final name (or over the entry it replaces).
    int commit = count + 1;
    for (int n = 1; n <= count; ++n) {
        const std::string& change = changes[n - 1];
        if (change == "put new in place" || change.rfind("replace", 0) == 0) {
            commit = n;
            break;
        }
    }
    // With the changes a, a, a, b, put new in place, c the commit is 5: a gives 1 and 3, b gives 4
    // twice, and the result is 1, 3, 4, 5, 6.
    std::map<std::string, std::pair<int, int>> firstAndLast;
    for (int n = 1; n < commit; ++n) {
        const auto [kind, added] = firstAndLast.try_emplace(changes[n - 1], n, n);
        if (!added)
            kind->second.second = n;
    }
    for (const auto& [change, seen] : firstAndLast) {
        points.push_back(seen.first);
        points.push_back(seen.second);
    }
    for (int n = commit; n <= count; ++n)
        points.push_back(n);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

int NextCopyThreadKillPoint(int k)
{
    return KillPointsSampled() && k >= 3 ? 2 * k : k + 1;
}

void EndAtChange(int n, Counted counted, void (*end)(), std::vector<int> failing)
{
    g_endAt = n;
    g_failing = std::move(failing);
    g_copyThreadsOnly = counted == Counted::CopyThreadChangesOnly;
    g_end = end;
    g_installThread = std::this_thread::get_id();
    g_changesSeen = 0;
    // Set last, since the observer reads the plain globals above without a lock.
    SetChangeObserver(EndAtNthChange);
}

} // namespace test
