/*
 * Keeps one process-wide observer and asks it before a change.
 */
#include "install/fs/change_observer.h"

#include <atomic>

namespace {
std::atomic<ChangeObserver> g_observer{nullptr};
}

void SetChangeObserver(ChangeObserver observer)
{
    g_observer = observer;
}

std::error_code NoteChange(const char* change)
{
    // Loaded once, so the pointer tested is the pointer called.
    if (const ChangeObserver observer = g_observer.load())
        return observer(change);
    return {};
}
