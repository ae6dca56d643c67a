#include "install/progress/install_progress_relay.h"

#include <algorithm>

#include <wx/event.h>

InstallProgressRelay::InstallProgressRelay(wxEvtHandler* target, int eventId)
    : m_target(target), m_eventId(eventId)
{
}

void InstallProgressRelay::OnStart(std::uint64_t totalBytes)
{
    m_totalBytes = totalBytes;
    // A clock whose epoch is the instant itself would read 0: never so.
    m_copyStarted = std::max<std::chrono::steady_clock::rep>(
        std::chrono::steady_clock::now().time_since_epoch().count(), 1);
    SetPhase(Phase::Copying);
}

void InstallProgressRelay::OnFile(const std::filesystem::path& source)
{
    {
        wxCriticalSectionLocker lock(m_fileLock);
        m_file = source;
    }
    Notify(false);
}

void InstallProgressRelay::OnBytes(std::uint64_t bytesDone)
{
    m_bytesDone = bytesDone;
    Notify(false);
}

bool InstallProgressRelay::CancelRequested()
{
    return m_cancelRequested.load(std::memory_order_relaxed);
}

void InstallProgressRelay::OnWaitingForOtherInstall()
{
    SetPhase(Phase::WaitingForOtherInstall);
}

void InstallProgressRelay::OnCommitStarted()
{
    SetPhase(Phase::Committing);
}

FileInUseAnswer InstallProgressRelay::OnFileInUseAtCommit(const FileInUseAtCommit& inUse)
{
    {
        const std::lock_guard<std::mutex> lock(m_questionLock);
        m_fileInUse = inUse;
        m_answer = FileInUseAnswer::NotAsked;
    }
    // A question is news however soon after the last event it comes.
    Notify(true);
    std::unique_lock<std::mutex> lock(m_questionLock);
    m_answered.wait(lock, [this] {
        return m_answer != FileInUseAnswer::NotAsked || m_cancelRequested.load();
    });
    const FileInUseAnswer answer =
        m_answer == FileInUseAnswer::Retry && !m_cancelRequested ? FileInUseAnswer::Retry
                                                                 : FileInUseAnswer::Cancel;
    m_fileInUse.reset();
    m_answer = FileInUseAnswer::NotAsked;
    return answer;
}

void InstallProgressRelay::AnswerFileInUse(FileInUseAnswer answer)
{
    {
        const std::lock_guard<std::mutex> lock(m_questionLock);
        if (!m_fileInUse)
            return; // asked no more: a cancel answered it
        m_answer = answer;
    }
    m_answered.notify_all();
}

void InstallProgressRelay::OnInstalled()
{
    SetPhase(Phase::Installed);
}

void InstallProgressRelay::RequestCancel()
{
    {
        // Set under the question's lock, so that a commit about to wait
        // sees it either before it waits or by the notice.
        const std::lock_guard<std::mutex> lock(m_questionLock);
        m_cancelRequested = true;
    }
    m_answered.notify_all();
}

bool InstallProgressRelay::CancelWasRequested() const
{
    return m_cancelRequested;
}

InstallProgressRelay::Phase InstallProgressRelay::CurrentPhase() const
{
    return m_phase;
}

InstallProgressRelay::State InstallProgressRelay::TakeState()
{
    // Cleared first: a change from now on sends a new event, so none is lost.
    m_eventPending = false;
    State state;
    state.phase = m_phase;
    state.totalBytes = m_totalBytes;
    state.bytesDone = m_bytesDone;
    if (const std::chrono::steady_clock::rep started = m_copyStarted)
        state.copyStarted = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(started));
    {
        wxCriticalSectionLocker lock(m_fileLock);
        state.file = m_file;
    }
    const std::lock_guard<std::mutex> lock(m_questionLock);
    if (m_answer == FileInUseAnswer::NotAsked)
        state.fileInUse = m_fileInUse;
    return state;
}

void InstallProgressRelay::SetPhase(Phase phase)
{
    m_phase = phase;
    Notify(true);
}

void InstallProgressRelay::Notify(bool stateChanged)
{
    // The GUI thread has yet to take the state: it will see this report too.
    if (m_eventPending.load())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!stateChanged && now - m_lastEvent < std::chrono::milliseconds(kMinIntervalMs))
        return;
    if (m_eventPending.exchange(true))
        return;
    m_lastEvent = now;
    wxQueueEvent(m_target, new wxThreadEvent(wxEVT_THREAD, m_eventId));
}
