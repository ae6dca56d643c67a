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
    if (m_counter.joinable())
        m_counter.join();
}

bool CountedAlongsideProgress::Started(bool wait)
{
    if (m_started)
        return true;
    if (!m_counted.load(std::memory_order_acquire)) {
        if (!wait)
            return false;
        m_counter.join();
    }
    m_started = true;
    if (!m_receiver)
        return true;
    m_receiver->OnStart(m_knownBytes + m_treeBytes);
    // The latest of each, in the order they came.
    if (m_heldBytes && !m_bytesAfterFile)
        m_receiver->OnBytes(m_bytesDone);
    if (m_heldFile)
        m_receiver->OnFile(m_file);
    if (m_heldBytes && m_bytesAfterFile)
        m_receiver->OnBytes(m_bytesDone);
    return true;
}

void CountedAlongsideProgress::OnFile(const std::filesystem::path& source)
{
    if (m_started) {
        if (m_receiver)
            m_receiver->OnFile(source);
        return;
    }
    m_file = source;
    m_heldFile = true;
    m_bytesAfterFile = false;
    Started(false);
}

void CountedAlongsideProgress::OnBytes(std::uint64_t bytesDone)
{
    if (m_started) {
        if (m_receiver)
            m_receiver->OnBytes(bytesDone);
        return;
    }
    m_bytesDone = bytesDone;
    m_heldBytes = true;
    m_bytesAfterFile = true;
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
