// Drives the installer from outside, as a user would, for
// run_with_planted_dlls.sh: starts the executable given in the working
// directory, waits for its window, with "browse" opens the Browse dialog
// and closes it, then closes the window and waits for the installer's end.
// Exits with 0 when each of those happened, 1 otherwise, saying what did
// not. Only user32 and kernel32 are used, by window messages. The
// installer's process id is written to standard output, in hexadecimal as
// wine's log writes it.
// Usage: installer_window_driver INSTALLER [browse]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t kWindowTitle[] = L"Humwell: Add Ambience";

struct Search {
    DWORD processId;
    HWND except;
    const wchar_t* title; // nullptr: any title
    HWND found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    if (owner == search->processId && window != search->except && ::IsWindowVisible(window)
        && ::GetWindow(window, GW_OWNER) == (search->title ? nullptr : search->except)
        && (!search->title || std::wstring(title) == search->title)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindButton(HWND window, LPARAM param)
{
    wchar_t text[64] = {};
    ::GetWindowTextW(window, text, 64);
    if (std::wstring(text) == L"Browse") {
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
    }
    return TRUE;
}

// Waits for a shown top-level window of the process: the one titled
// `title`, or with nullptr one owned by `owner`. A backstop of a minute for
// an installer that never shows it.
HWND WaitForWindow(HANDLE process, DWORD processId, const wchar_t* title, HWND owner)
{
    for (int tries = 0; tries < 600; ++tries) {
        Search search{processId, owner, title};
        ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        if (::WaitForSingleObject(process, 100) == WAIT_OBJECT_0)
            return nullptr;
    }
    return nullptr;
}

int Fail(const char* what, HANDLE process)
{
    std::fprintf(stderr, "installer_window_driver: %s\n", what);
    ::TerminateProcess(process, 1);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: installer_window_driver INSTALLER [browse]\n");
        return 2;
    }
    const bool browse = argc > 2 && std::wstring(argv[2]) == L"browse";
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started)) {
        std::fprintf(stderr, "installer_window_driver: could not start the installer (%lu)\n",
                     ::GetLastError());
        return 1;
    }
    ::CloseHandle(started.hThread);
    // For the script, which picks the installer's lines out of wine's log.
    std::printf("installer process %04lx\n", started.dwProcessId);
    std::fflush(stdout);
    const HANDLE process = started.hProcess;
    const HWND window = WaitForWindow(process, started.dwProcessId, kWindowTitle, nullptr);
    if (!window)
        return Fail("the installer's window was not shown", process);
    if (browse) {
        HWND button = nullptr;
        ::EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&button));
        if (!button)
            return Fail("the window has no Browse button", process);
        // Posted: the dialog is modal, and runs inside the click.
        ::PostMessageW(button, BM_CLICK, 0, 0);
        const HWND dialog = WaitForWindow(process, started.dwProcessId, nullptr, window);
        if (!dialog)
            return Fail("the Browse dialog was not shown", process);
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        for (int tries = 0; tries < 600 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++tries)
            ::Sleep(100);
        if (::IsWindow(dialog) && ::IsWindowVisible(dialog))
            return Fail("the Browse dialog did not close", process);
    }
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process, 60000) != WAIT_OBJECT_0)
        return Fail("the installer did not end after its window was closed", process);
    DWORD code = 1;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    if (code != 0) {
        std::fprintf(stderr, "installer_window_driver: the installer ended with %lu\n", code);
        return 1;
    }
    return 0;
}
