#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include <wx/thread.h>

#include "install/progress/install_progress.h"

class wxEvtHandler;

// Carries an install's progress from the thread that runs it to the GUI
// thread, and a cancel request back.
//
// The install's calls only store what they report. The GUI thread hears of
// it by a wxEVT_THREAD event with the relay's identifier, sent to `target`
// only while none is waiting to be handled and, for mere progress, at most
// every kMinIntervalMs: a few a second, as many as a person can follow,
// however many files the install copies, so that the GUI thread's work (and
// the accessibility events each change of a label sends) does not grow with
// the package. A change of phase is sent at once. The handler reads the
// latest state with TakeState.
//
// It needs only wxBase (wxEvtHandler, wxQueueEvent), so it lives in the
// install library: the window and the benchmark report through the same one.
class InstallProgressRelay : public InstallProgress {
public:
    enum class Phase { Preparing, Copying, WaitingForOtherInstall, Committing, Installed };
    struct State {
        Phase phase = Phase::Preparing;
        std::uint64_t totalBytes = 0;
        std::uint64_t bytesDone = 0;
        std::filesystem::path file; // the file being copied
        // When the copy began (OnStart): its pace is counted from there, not
        // from the click, as the install may first wait for another one.
        std::optional<std::chrono::steady_clock::time_point> copyStarted;
        // The commit waits for the user's answer to this (AnswerFileInUse).
        std::optional<FileInUseAtCommit> fileInUse;
    };
    static constexpr long kMinIntervalMs = 250;

    InstallProgressRelay(wxEvtHandler* target, int eventId);

    // Called on the install's thread.
    void OnStart(std::uint64_t totalBytes) override;
    void OnFile(const std::filesystem::path& source) override;
    void OnBytes(std::uint64_t bytesDone) override;
    bool CancelRequested() override;
    void OnWaitingForOtherInstall() override;
    void OnCommitStarted() override;
    // Sends the question at once and waits until the GUI thread answers it,
    // or answers Cancel once a cancel is requested.
    FileInUseAnswer OnFileInUseAtCommit(const FileInUseAtCommit& inUse) override;
    void OnInstalled() override;

    // Called on the GUI thread.
    // Also answers a question of the commit's with Cancel.
    void RequestCancel();
    // The user's answer to the state's fileInUse; Retry or Cancel.
    void AnswerFileInUse(FileInUseAnswer answer);
    bool CancelWasRequested() const;
    Phase CurrentPhase() const;
    // The latest state; the next change sends a new event.
    State TakeState();

private:
    void SetPhase(Phase phase);
    // Sends the event unless one is pending; progress only when it is due.
    void Notify(bool stateChanged);

    wxEvtHandler* m_target;
    int m_eventId;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_eventPending{false};
    std::atomic<Phase> m_phase{Phase::Preparing};
    std::atomic<std::uint64_t> m_totalBytes{0};
    std::atomic<std::uint64_t> m_bytesDone{0};
    // copyStarted since the steady clock's epoch; 0 until OnStart.
    std::atomic<std::chrono::steady_clock::rep> m_copyStarted{0};
    wxCriticalSection m_fileLock;
    std::filesystem::path m_file; // guarded by m_fileLock
    std::chrono::steady_clock::time_point m_lastEvent; // the install's thread only
    // The commit's question and its answer, guarded by m_questionLock.
    std::mutex m_questionLock;
    std::condition_variable m_answered;
    std::optional<FileInUseAtCommit> m_fileInUse;
    FileInUseAnswer m_answer = FileInUseAnswer::NotAsked;
};
