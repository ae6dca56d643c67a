#pragma once

// Windows only: an install into a folder the user may not write into runs
// in a second instance of the same executable, started elevated with
// ShellExecuteExW's "runas" verb and no parameters at all.
//
// The hand-over goes through a named pipe whose name is the window's
// process id (HandOverPipeName). The window makes it before the elevated
// start, as its first instance (FILE_FLAG_FIRST_PIPE_INSTANCE), open only
// to this user and to the administrators, and takes as its client only the
// process it started (GetNamedPipeClientProcessId against GetProcessId of
// the process ShellExecuteExW gave). The elevated instance looks for the
// pipe of its parent (NtQueryInformationProcess' InheritedFromUniqueProcessId)
// and takes it only when its server is that parent
// (GetNamedPipeServerProcessId), runs this very executable
// (QueryFullProcessImageNameW) and was started before it (GetProcessTimes:
// a process id is reused once its process has ended, and a process started
// later cannot be its parent). A parent that is not such an installer
// window makes an ordinary start; one that is, but whose pipe is not there,
// is taken by another client first or is served by another process, makes
// the elevated instance end quietly, so that no second window opens over
// the waiting one.
//
// Over the pipe go two paths, Humwell's folder and the package root, and
// nothing else is taken from it: the elevated instance never reads
// Humwell's configuration (it may be another account's), checks
// everything an install checks, and itself shows the progress dialog, its
// Cancel and the messages, as the window would, while the window waits
// disabled. Back comes one byte: whether the ambience was installed, so
// that the window closes as after any success, or stays open.
//
// The package is the folder the elevated instance's own executable is in
// (GetModuleFileNameW), never a path from the pipe: the root the window
// names must be that very folder (by volume serial and file index, so any
// spelling of it passes), or the instance ends quietly. It reads the
// package with the window's rights, not its own: before the install it
// takes the token of the parent it checked (OpenProcessToken, then
// DuplicateTokenEx to an impersonation token), and every open of a package
// folder or file is made while the opening thread impersonates it
// (install/package_read_as_user.h, install/fs/windows/package_reader_windows.h).
// A token it cannot take ends it with a message, and the answer that
// nothing was installed.

#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>

class wxWindow;

// The pipe for the installer window running as process `processId`.
std::wstring HandOverPipeName(unsigned long processId);

enum class ElevatedStart {
    Started,
    Declined, // the user said no to the UAC prompt (ERROR_CANCELLED)
    Failed,   // the error is in `error`
};

// Starts `executable` elevated and gives its process handle in `process`;
// returns the Win32 error, 0 when it started. What the window does unless a
// test has it do otherwise.
unsigned long LaunchElevated(wxWindow* owner, const std::wstring& executable, void** process);

// The window's side of one elevated install: the pipe, the elevated
// process and a thread that serves the one and waits for the other. When
// the process has ended, `notify` gets a wxEVT_THREAD event with the
// identifier `endedId`.
class ElevatedInstall {
public:
    using Launch = std::function<unsigned long(const std::wstring& executable, void** process)>;

    ElevatedInstall(wxEvtHandler* notify, int endedId, const wxString& installDir,
                    const wxString& packageRoot);
    // Waits for the thread: the elevated process has ended by then, or the
    // hand-over is given up and the pipe closed.
    ~ElevatedInstall();
    ElevatedInstall(const ElevatedInstall&) = delete;
    ElevatedInstall& operator=(const ElevatedInstall&) = delete;

    // Makes the pipe and starts this executable through `launch`;
    // `error` holds the Win32 error of a start that Failed.
    ElevatedStart Start(const Launch& launch, unsigned long& error);

    enum class Outcome {
        Installed,
        NotInstalled, // the elevated instance said so and showed why
        NoWord,       // it ended, or never connected, without an answer
    };
    // After the ended event.
    Outcome Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

enum class HandOverStart {
    Ordinary, // not started by an installer window
    Taken,    // the hidden window installs what was handed over
    Refused,  // started by an installer window, but the hand-over failed a check
};

// In an instance started elevated by an installer window, takes the
// hand-over and makes the hidden window that installs what it names, shows
// what the install shows and closes when it is done, so that the event loop
// then ends. Ordinary when the parent is not an installer window (also when
// a pipe of the expected name is there), and Refused when the hand-over
// fails one of the checks above: the instance then ends without a window.
HandOverStart StartHandedOverInstall();
