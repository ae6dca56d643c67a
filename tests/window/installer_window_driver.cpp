// Drives the installer from outside, as a user would, for
// run_with_planted_dlls.sh: starts the executable given in the working
// directory, waits for its window, with "browse" opens the Browse dialog
// and closes it, with "elevated" clicks Install where the install is handed
// to an elevated instance and answers the message that instance shows,
// then closes the window and waits for the installer's end.
// Exits with 0 when each of those happened, 1 otherwise, saying what did
// not. Only user32 and kernel32 are used, by window messages. The
// installer's process id is written to standard output, in hexadecimal as
// wine's log writes it.
// Usage: installer_window_driver INSTALLER [browse|elevated]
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

struct ButtonSearch {
    const wchar_t* text;
    HWND found = nullptr;
};

BOOL CALLBACK FindButton(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<ButtonSearch*>(param);
    wchar_t text[64] = {};
    ::GetWindowTextW(window, text, 64);
    if (std::wstring(text) == search->text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindButtonOf(HWND window, const wchar_t* text)
{
    ButtonSearch search{text};
    ::EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the process runs the executable `path`.
bool RunsExecutable(DWORD processId, const std::wstring& path)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    wchar_t image[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    const bool got = ::QueryFullProcessImageNameW(process, 0, image, &size);
    ::CloseHandle(process);
    return got && ::CompareStringOrdinal(image, int(size), path.c_str(), int(path.size()), TRUE)
        == CSTR_EQUAL;
}

// A shown dialog of the elevated instance: another process than the
// window's that runs the same executable (other tests may show dialogs
// meanwhile).
struct DialogSearch {
    DWORD window;
    std::wstring executable;
    HWND found = nullptr;
};

BOOL CALLBACK FindElevatedDialog(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<DialogSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (owner != search->window && ::IsWindowVisible(window)
        && std::wstring(className) == L"#32770" && RunsExecutable(owner, search->executable)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK PrintStaticText(HWND window, LPARAM)
{
    wchar_t className[64] = {}, text[1024] = {};
    ::GetClassNameW(window, className, 64);
    ::GetWindowTextW(window, text, 1024);
    if (std::wstring(className) == L"Static" && text[0])
        std::printf(" %ls", text);
    return TRUE;
}

// Waits, a minute at most, for the dialog to be closed or hidden.
bool WaitUntilGone(HWND dialog)
{
    for (int tries = 0; tries < 600 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++tries)
        ::Sleep(100);
    return !::IsWindow(dialog) || !::IsWindowVisible(dialog);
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

BOOL CALLBACK PrintShownWindow(HWND window, LPARAM)
{
    if (!::IsWindowVisible(window))
        return TRUE;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t title[256] = {}, className[64] = {};
    ::GetWindowTextW(window, title, 256);
    ::GetClassNameW(window, className, 64);
    std::fprintf(stderr, "  process %04lx: %ls \"%ls\"%s\n", owner, className, title,
                 ::IsWindowEnabled(window) ? "" : " (disabled)");
    return TRUE;
}

// Says what went wrong and which windows were shown then.
int Fail(const char* what, HANDLE process)
{
    std::fprintf(stderr, "installer_window_driver: %s; the windows shown:\n", what);
    ::EnumWindows(PrintShownWindow, 0);
    ::TerminateProcess(process, 1);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: installer_window_driver INSTALLER [browse|elevated]\n");
        return 2;
    }
    const std::wstring mode = argc > 2 ? argv[2] : L"";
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
    // The path as the system gives it, to know the elevated instance by.
    wchar_t image[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    if (!::QueryFullProcessImageNameW(process, 0, image, &size))
        return Fail("the installer's executable could not be named", process);
    const std::wstring executable(image, size);
    const HWND window = WaitForWindow(process, started.dwProcessId, kWindowTitle, nullptr);
    if (!window)
        return Fail("the installer's window was not shown", process);
    if (mode == L"browse") {
        const HWND button = FindButtonOf(window, L"Browse");
        if (!button)
            return Fail("the window has no Browse button", process);
        // Posted: the dialog is modal, and runs inside the click.
        ::PostMessageW(button, BM_CLICK, 0, 0);
        const HWND dialog = WaitForWindow(process, started.dwProcessId, nullptr, window);
        if (!dialog)
            return Fail("the Browse dialog was not shown", process);
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        if (!WaitUntilGone(dialog))
            return Fail("the Browse dialog did not close", process);
    } else if (mode == L"elevated") {
        const HWND button = FindButtonOf(window, L"Install");
        if (!button || !::IsWindowEnabled(button))
            return Fail("the window's Install button is not there or not enabled", process);
        ::PostMessageW(button, BM_CLICK, 0, 0);
        // Each message the elevated instance shows is answered and written
        // to standard output, until the window is enabled again: it is
        // disabled while the elevated instance runs.
        int answered = 0;
        for (int tries = 0; tries < 600 && (!answered || !::IsWindowEnabled(window)); ++tries) {
            DialogSearch search{started.dwProcessId, executable};
            ::EnumWindows(FindElevatedDialog, reinterpret_cast<LPARAM>(&search));
            if (!search.found) {
                ::Sleep(100);
                continue;
            }
            wchar_t title[256] = {};
            ::GetWindowTextW(search.found, title, 256);
            std::printf("elevated instance's message: %ls:", title);
            ::EnumChildWindows(search.found, PrintStaticText, 0);
            std::printf("\n");
            ::PostMessageW(search.found, WM_COMMAND, IDOK, 0);
            if (!WaitUntilGone(search.found))
                return Fail("the elevated instance's message did not close", process);
            ++answered;
        }
        if (!answered)
            return Fail("the elevated instance showed no message", process);
        if (!::IsWindowEnabled(window))
            return Fail("the window stayed disabled after the elevated instance", process);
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
