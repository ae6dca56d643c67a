#pragma once

// What one thread of an install works through while a scope lasts:
// HumwellTops and HeldPackage each keep one in use (HeldFolder::OpenTop asks
// them), set for the install's thread and put back as the scope ends, so
// that scopes nest and other threads are never told.
template <class Held>
class InUseOnThread {
public:
    explicit InUseOnThread(const Held& held) : m_previous(Current()) { Current() = &held; }
    ~InUseOnThread() { Current() = m_previous; }
    InUseOnThread(const InUseOnThread&) = delete;
    InUseOnThread& operator=(const InUseOnThread&) = delete;

    // The one in use on this thread, if any.
    static const Held* Here() { return Current(); }

private:
    static const Held*& Current()
    {
        thread_local const Held* current = nullptr;
        return current;
    }
    const Held* m_previous;
};
