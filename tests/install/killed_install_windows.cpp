#include "tests/install/killed_install.h"

#include <cwchar>
#include <string>

#include <gtest/gtest.h>
#include <wx/msw/wrapwin.h>

#include <shellapi.h>

#include "install/install_ambience.h"

namespace test {

namespace {

// The child is this program again, told so by its command line:
// <program> --killed-install <n> <all|copy-threads> <package> <humwell>.
const wchar_t kChildFlag[] = L"--killed-install";
// What the child ends with when it ends itself at its change, as a POSIX
// shell shows a process killed by SIGKILL; any other code is its own.
const DWORD kEndedAtChange = 137;
// A child that takes longer hangs: it is ended and the test fails.
const DWORD kLongestChildMilliseconds = 120000;

// TerminateProcess on the process itself ends every thread where it is,
// as the task manager does: no destructor, no handler and no buffered
// write of the program runs, and the system closes its handles and
// abandons its mutexes (the install lock among them). The child ends itself
// rather than being ended by the test, so that it stops exactly before the
// change it counted, not wherever it had got to by the time the test heard
// of it.
void EndThisProcess()
{
    ::TerminateProcess(::GetCurrentProcess(), kEndedAtChange);
}

std::wstring ThisProgram()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

// An argument as CommandLineToArgvW reads it back. The test's own paths
// hold no quote and end in no backslash, the two things that would need
// escaping.
std::wstring Quoted(const std::wstring& argument)
{
    EXPECT_EQ(argument.find(L'"'), std::wstring::npos);
    EXPECT_TRUE(argument.empty() || argument.back() != L'\\');
    return L"\"" + argument + L"\"";
}

} // namespace

bool InstallKilledAt(const InstallFixture& f, int n, Counted counted)
{
    const std::wstring program = ThisProgram();
    std::wstring command = Quoted(program) + L" " + kChildFlag + L" " + std::to_wstring(n)
        + (counted == Counted::CopyThreadChangesOnly ? L" copy-threads " : L" all ")
        + Quoted(f.package.wstring()) + L" " + Quoted(f.humwell.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // Wine's server, busy with many processes at once, now and then fails a
    // start with ERROR_INTERNAL_ERROR before the child runs at all: such a
    // start is tried again, a few times; any other failure fails the test.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0)
            ::Sleep(200);
        started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &child);
        startError = started ? 0 : ::GetLastError();
        if (!started && startError != ERROR_INTERNAL_ERROR)
            break;
    }
    if (!started) {
        ADD_FAILURE() << "cannot start the install's process (error " << startError << ")";
        return false;
    }
    ::CloseHandle(child.hThread);
    const DWORD waited = ::WaitForSingleObject(child.hProcess, kLongestChildMilliseconds);
    if (waited != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the install's process did not end within "
                      << kLongestChildMilliseconds / 1000 << " s";
        ::TerminateProcess(child.hProcess, 1);
        ::WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(child.hProcess, &exitCode);
    ::CloseHandle(child.hProcess);
    if (waited == WAIT_OBJECT_0 && exitCode != 0 && exitCode != kEndedAtChange)
        ADD_FAILURE() << "the install's process ended by itself with code 0x" << std::hex
                      << exitCode << std::dec;
    return waited == WAIT_OBJECT_0 && exitCode == kEndedAtChange;
}

bool RunAsKilledInstall(int& exitCode)
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments)
        return false;
    const bool asked = count == 6 && std::wcscmp(arguments[1], kChildFlag) == 0;
    if (asked) {
        const Counted counted = std::wcscmp(arguments[3], L"copy-threads") == 0
            ? Counted::CopyThreadChangesOnly
            : Counted::AllChanges;
        EndAtChange(std::wcstol(arguments[2], nullptr, 10), counted, EndThisProcess);
        LogCapture quiet;
        InstallAmbience(fs::path(arguments[4]), fs::path(arguments[5]));
        exitCode = 0;
    }
    ::LocalFree(arguments);
    return asked;
}

} // namespace test
