#include "tests/install/killed_install.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "install/fs/change_observer.h"

namespace test {

namespace {

// The observer is called from the install's thread and from the helper
// thread that copies small files beside it, at once.
int g_endAt = 0;
bool g_helperOnly = false;
void (*g_end)() = nullptr;
std::thread::id g_installThread;
std::atomic<int> g_changesSeen{0};
std::vector<int> g_failing;

std::error_code EndAtNthChange(const char*)
{
    if (g_helperOnly && std::this_thread::get_id() == g_installThread)
        return {};
    const int seen = ++g_changesSeen;
    if (seen == g_endAt)
        g_end();
    if (std::find(g_failing.begin(), g_failing.end(), seen) != g_failing.end())
        return std::make_error_code(std::errc::io_error);
    return {};
}

} // namespace

void EndAtChange(int n, Counted counted, void (*end)(), std::vector<int> failing)
{
    g_endAt = n;
    g_failing = std::move(failing);
    g_helperOnly = counted == Counted::HelperChangesOnly;
    g_end = end;
    g_installThread = std::this_thread::get_id();
    g_changesSeen = 0;
    SetChangeObserver(EndAtNthChange);
}

} // namespace test
