#include "window/background_install.h"

#include <algorithm>
#include <chrono>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "window/fitting_message.h"
#include "window/install_progress_dialog.h"

namespace {
// Often enough for the gauge of a waiting dialog to look alive.
constexpr long kPulseIntervalMs = 100;
constexpr int kProgressEventId = 1;
} // namespace

class BackgroundInstall::Thread : public wxThread {
public:
    Thread(Work work, InstallProgress& progress, wxEvtHandler* notify, int endedId)
        : wxThread(wxTHREAD_JOINABLE)
        , m_work(std::move(work)), m_progress(progress), m_notify(notify), m_endedId(endedId)
    {
    }
    InstallOutcome outcome;

protected:
    ExitCode Entry() override
    {
        outcome = m_work(m_progress);
        wxQueueEvent(m_notify, new wxThreadEvent(wxEVT_THREAD, m_endedId));
        return nullptr;
    }

private:
    Work m_work;
    InstallProgress& m_progress;
    wxEvtHandler* m_notify;
    int m_endedId;
};

BackgroundInstall::BackgroundInstall(wxWindow* parent, int endedId, const wxString& ambienceName,
                                     Work work, long delayMs)
    : m_parent(parent)
    , m_endedId(endedId)
    , m_ambienceName(ambienceName)
    , m_work(std::move(work))
    , m_delayMs(delayMs)
    , m_relay(this, kProgressEventId)
    , m_timer(this)
{
    Bind(wxEVT_THREAD, &BackgroundInstall::OnProgress, this, kProgressEventId);
    Bind(wxEVT_TIMER, &BackgroundInstall::OnTimer, this);
}

BackgroundInstall::~BackgroundInstall()
{
    if (m_thread) {
        m_relay.RequestCancel();
        Finish();
    }
    CloseDialog();
}

bool BackgroundInstall::Start()
{
    m_clock.Start();
    m_thread = std::make_unique<Thread>(m_work, m_relay, m_parent, m_endedId);
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        m_thread.reset();
        return false;
    }
    ScheduleTimer();
    return true;
}

void BackgroundInstall::Cancel()
{
    m_relay.RequestCancel();
    ShowProgress(m_state);
}

InstallOutcome BackgroundInstall::Finish()
{
    m_timer.Stop();
    InstallOutcome outcome;
    if (m_thread) {
        m_thread->Wait();
        outcome = m_thread->outcome;
        m_thread.reset();
    }
    CloseDialog();
    return outcome;
}

bool BackgroundInstall::Installed() const
{
    return m_relay.CurrentPhase() == InstallProgressRelay::Phase::Installed;
}

void BackgroundInstall::OnProgress(wxThreadEvent&)
{
    const InstallProgressRelay::Phase before = m_state.phase;
    m_state = m_relay.TakeState();
    if (m_state.phase == InstallProgressRelay::Phase::Installed && !m_toldInstalled) {
        m_toldInstalled = true;
        wxQueueEvent(m_parent, new wxThreadEvent(wxEVT_THREAD, m_endedId));
    }
    ShowProgress(m_state);
    if (m_state.phase != before)
        ScheduleTimer();
    if (m_state.fileInUse && !m_asking)
        AskAboutFileInUse(*m_state.fileInUse);
}

void BackgroundInstall::AskAboutFileInUse(const FileInUseAtCommit& inUse)
{
    m_asking = true;
    // Over the window, not the progress dialog: a session's end may close
    // that dialog while this box is open.
    wxMessageDialog question(m_parent, MessageThatFits(inUse.message), wxMessageBoxCaptionStr,
                             wxOK | wxCANCEL | wxCENTRE | wxICON_WARNING);
    question.SetOKCancelLabels("Retry", "Cancel");
    const bool retry = question.ShowModal() == wxID_OK;
    m_asking = false;
    m_state.fileInUse.reset();
    if (retry)
        m_relay.AnswerFileInUse(FileInUseAnswer::Retry);
    else
        Cancel(); // answers Cancel, and the progress dialog says it undoes
}

void BackgroundInstall::OnTimer(wxTimerEvent&)
{
    ShowProgress(m_state);
    ScheduleTimer();
}

void BackgroundInstall::ScheduleTimer()
{
    if (!m_thread || m_dialogClosed || m_state.phase == InstallProgressRelay::Phase::Installed) {
        m_timer.Stop();
        return;
    }
    // The timer wakes the GUI thread only when the dialog would show
    // something new without a word from the install: the dialog itself
    // when it may be due, the next second of the elapsed time, or the next step
    // of a pulsing gauge. Progress comes by the relay's events.
    const long elapsedMs = m_clock.Time();
    long waitMs;
    if (!m_dialog && elapsedMs < m_delayMs)
        waitMs = m_delayMs - elapsedMs;
    else if (!m_dialog) // held back by DialogDue: looked at again soon
        waitMs = std::min(kPulseIntervalMs, 2 * m_delayMs - elapsedMs);
    else if (m_state.phase == InstallProgressRelay::Phase::WaitingForOtherInstall)
        waitMs = kPulseIntervalMs;
    else
        waitMs = 1000 - elapsedMs % 1000;
    m_timer.StartOnce(static_cast<int>(std::max(waitMs, 1L)));
}

void BackgroundInstall::ShowProgress(const InstallProgressRelay::State& state)
{
    if (!m_thread || m_dialogClosed)
        return;
    const long elapsedMs = m_clock.Time();
    if (!m_dialog) {
        if (!DialogDue(state, elapsedMs))
            return;
        m_dialog = new InstallProgressDialog(m_parent, m_ambienceName, [this] { Cancel(); });
        m_dialog->Show();
    }
    m_dialog->ShowState(state, m_relay.CancelWasRequested(), elapsedMs, CopyMs(state));
}

long BackgroundInstall::CopyMs(const InstallProgressRelay::State& state)
{
    if (!state.copyStarted)
        return 0;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - *state.copyStarted)
                                 .count());
}

bool BackgroundInstall::DialogDue(const InstallProgressRelay::State& state, long elapsedMs) const
{
    using Phase = InstallProgressRelay::Phase;
    if (state.phase == Phase::WaitingForOtherInstall)
        return true;
    if (elapsedMs < m_delayMs)
        return false;
    if (elapsedMs >= 2 * m_delayMs)
        return true;
    // A dialog that would be gone again at once tells the user nothing, and
    // making it costs the GUI thread (and, through AT-SPI, a screen reader)
    // more than the rest of a short install: it waits while the pace says
    // the copy ends within another delay, or while the install finishes.
    if (state.phase == Phase::Committing || state.phase == Phase::Installed)
        return false;
    if (state.phase != Phase::Copying || state.bytesDone == 0)
        return true;
    if (state.bytesDone >= state.totalBytes)
        return false;
    // The copy's own pace: a wait for another install is no part of it.
    const double remainingMs = static_cast<double>(CopyMs(state))
        * static_cast<double>(state.totalBytes - state.bytesDone)
        / static_cast<double>(state.bytesDone);
    return remainingMs >= static_cast<double>(m_delayMs);
}

void BackgroundInstall::CloseDialog()
{
    m_dialogClosed = true;
    if (m_dialog) {
        m_dialog->DisconnectCancel();
        m_dialog->Destroy();
        m_dialog = nullptr;
    }
}
