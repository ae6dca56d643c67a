/*
 * Forwards progress to a receiver that may be null, while a second thread works out the total.
 * File and byte reports try Started without waiting; Finish and OnCommitStarted wait for the
 * count. The counting thread shares only m_stop, m_counted and m_treeBytes with the caller.
 */
#include "install/counted_alongside_progress.h"

CountedAlongsideProgress::CountedAlongsideProgress(InstallProgress* receiver,
                                                   std::uint64_t knownBytes,
                                                   const std::filesystem::path& tree)
    : m_receiver(receiver),
      m_knownBytes(knownBytes),
      m_counter([this, tree] {
          m_treeBytes = TreeBytes(tree, m_stop);
          m_counted.store(true, std::memory_order_release);
      })
{
}

CountedAlongsideProgress::~CountedAlongsideProgress()
{
    m_stop.store(true);
    // Started joins the thread when it has to wait, and joining a second time would throw.
    if (m_counter.joinable())
        m_counter.join();
}

bool CountedAlongsideProgress::Started(bool wait)
{
    if (m_started)
        return true;
    // Pairs with the release store, so m_treeBytes is complete once the flag reads true; the join
    // gives the same guarantee.
    if (!m_counted.load(std::memory_order_acquire)) {
        if (!wait)
            return false;
        m_counter.join();
    }
    m_started = true;
    if (!m_receiver)
        return true;
    m_receiver->OnStart(m_knownBytes + m_treeBytes);
    if (m_heldBytes)
        m_receiver->OnBytes(m_bytesDone);
    return true;
}

void CountedAlongsideProgress::OnFile(const std::filesystem::path& source)
{
    // A file may be named before the total: only byte counts need it.
    Started(false);
    if (m_receiver)
        m_receiver->OnFile(source);
}

void CountedAlongsideProgress::OnBytes(std::uint64_t bytesDone)
{
    if (m_started) {
        if (m_receiver)
            m_receiver->OnBytes(bytesDone);
        return;
    }
    m_bytesDone = bytesDone;
    // Kept apart from the value so that a held count of 0 is passed on too.
    m_heldBytes = true;
    Started(false);
}

bool CountedAlongsideProgress::CancelRequested()
{
    return m_receiver && m_receiver->CancelRequested();
}

void CountedAlongsideProgress::OnWaitingForOtherInstall()
{
    if (m_receiver)
        m_receiver->OnWaitingForOtherInstall();
}

void CountedAlongsideProgress::OnCommitStarted()
{
    Finish();
    if (m_receiver)
        m_receiver->OnCommitStarted();
}

void CountedAlongsideProgress::Finish()
{
    Started(true);
}
