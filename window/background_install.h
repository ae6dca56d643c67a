#pragma once

#include <functional>
#include <memory>

#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "install/install_ambience.h"
#include "install/progress/install_progress_relay.h"

class InstallProgressDialog;
class wxWindow;

// One install on a thread of its own, while the GUI thread goes on with its
// event loop. Its progress dialog appears only once the install has run for
// `delayMs`, so that a short install shows none, and not before twice that
// while the install's pace says it will end within another `delayMs` or it
// is finishing; at once while it waits for another install. When the thread has ended, `parent` gets a
// wxEVT_THREAD event with the identifier `endedId`, and one more as soon as
// the install is in place and on the disk (Installed), before its thread
// has tidied up; its handler calls Finish. A file that another program
// holds at the commit is put to the user in a message box over `parent`,
// Retry or Cancel, while the install's thread waits for the answer.
class BackgroundInstall : public wxEvtHandler {
public:
    using Work = std::function<InstallOutcome(InstallProgress&)>;

    BackgroundInstall(wxWindow* parent, int endedId, const wxString& ambienceName, Work work,
                      long delayMs = 500);
    // Cancels and waits for the thread if it is still running.
    ~BackgroundInstall() override;
    BackgroundInstall(const BackgroundInstall&) = delete;
    BackgroundInstall& operator=(const BackgroundInstall&) = delete;

    // Starts the thread; false when the system would not make one.
    bool Start();
    // Asks the install to stop and undo itself; returns at once. Once the
    // commit has begun the install runs to its end.
    void Cancel();
    bool CancelRequested() const { return m_relay.CancelWasRequested(); }
    // Whether the install is in place and on the disk (its thread may still
    // be tidying up): the ended event comes at that moment too.
    bool Installed() const;
    // Waits for the thread (at once after the ended event, unless it is
    // Installed), closes the dialog and returns the outcome.
    InstallOutcome Finish();
    // Closes the progress dialog, which no later progress brings back.
    void CloseDialog();

    // The progress dialog while it is shown, else null.
    InstallProgressDialog* Dialog() const { return m_dialog; }

private:
    class Thread;

    void OnProgress(wxThreadEvent& event);
    void OnTimer(wxTimerEvent& event);
    // Asks the user what the commit is to do about a file in use, and
    // hands the answer to the install.
    void AskAboutFileInUse(const FileInUseAtCommit& inUse);
    // Shows the latest state, making the dialog first when it is due.
    void ShowProgress(const InstallProgressRelay::State& state);
    // Sets the timer for the next moment the dialog changes by itself.
    void ScheduleTimer();
    // Whether the dialog should be shown now, for an install in `state`.
    bool DialogDue(const InstallProgressRelay::State& state, long elapsedMs) const;
    // The time since the copy of the install in `state` began; 0 before.
    static long CopyMs(const InstallProgressRelay::State& state);

    wxWindow* m_parent;
    int m_endedId;
    wxString m_ambienceName;
    Work m_work;
    long m_delayMs;
    InstallProgressRelay m_relay;
    InstallProgressRelay::State m_state;
    std::unique_ptr<Thread> m_thread;
    InstallProgressDialog* m_dialog = nullptr; // a child of m_parent while shown
    bool m_dialogClosed = false;
    bool m_toldInstalled = false;
    bool m_asking = false; // a question about a file in use is shown
    wxTimer m_timer;
    wxStopWatch m_clock;
};
