// The install into a folder the user may not write into, handed to an
// elevated instance. Wine has no UAC prompt: ShellExecuteExW's "runas"
// starts the process at once, so the whole hand-over runs as on Windows,
// this test program playing the installer on both sides (its main takes
// the hand-over as the installer's does). Only the test's window is told
// that the folder refuses writes; the elevated instance looks for itself.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "install/names/display_name.h"
#include "tests/window/gui_test_support.h"
#include "window/elevated_install.h"

namespace {

using namespace test;

struct ElevatedInstallWindow : InstallWindowTest {
    TempDir messagesDir;
    const fs::path messages = messagesDir / "messages.txt";

    void SetUp() override
    {
        InstallWindowTest::SetUp();
        wxSetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES", WxStringFromPath(messages));
        const fs::path data = fixture.humwell / "data";
        window->folderRefusingWrites = [data](const wxString&) { return std::optional(data); };
        window->UpdateWriteAccess();
    }
    void TearDown() override
    {
        wxUnsetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES");
        InstallWindowTest::TearDown();
    }
    // What the elevated instance showed, one message a line.
    std::string MessagesShown() const
    {
        std::ifstream in(messages);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Clicks Install and waits, noting whether the window was disabled
    // while the elevated instance ran.
    void InstallElevated(bool& disabledMeanwhile)
    {
        disabledMeanwhile = false;
        ASSERT_TRUE(window->NeedsElevation());
        ASSERT_TRUE(window->InstallAndWait([&] {
            disabledMeanwhile |= alive && !window->IsEnabled();
        }));
    }
};

// The elevated instance installs what was handed over and says so; the
// window, disabled meanwhile, closes as after any success.
TEST_F(ElevatedInstallWindow, TheHandedOverInstallIsDoneAndTold)
{
    bool disabled = false;
    InstallElevated(disabled);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(MessagesShown(), std::string(kSuccess) + "\n");
    EXPECT_EQ(test::ReadFile(fixture.humwell / "data" / "descriptor.lst"), "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(test::ReadFile(fixture.humwell / "audio" / "Rain" / "far" / "thunder.wav"), "RIFF thunder");
}

// The elevated instance checks everything again, the audio tree too,
// which the window's quick checks leave to the install, and shows its
// refusal itself; the window stays open, ready for another folder.
TEST_F(ElevatedInstallWindow, ARefusalOfTheElevatedInstanceLeavesTheWindowOpen)
{
    WriteFile(fixture.package / "Rain" / ".humwell-install-drops.wav", "RIFF drops");
    const TreeSnapshot before = Snapshot(fixture.root.path());
    bool disabled = false;
    InstallElevated(disabled);
    EXPECT_TRUE(disabled);
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_TRUE(window->IsEnabled());
    const std::string shown = MessagesShown();
    EXPECT_EQ(shown.rfind("The ambience was not installed.", 0), 0u) << shown;
    EXPECT_NE(shown.find(".humwell-install-drops.wav"), std::string::npos) << shown;
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

// A UAC prompt the user declines: ShellExecuteExW fails with
// ERROR_CANCELLED. The window says that no permission was given and
// nothing changed, and stays open.
TEST_F(ElevatedInstallWindow, ADeclinedPromptChangesNothing)
{
    window->launchElevated = [](const std::wstring&, void**) -> unsigned long {
        return ERROR_CANCELLED;
    };
    const TreeSnapshot before = Snapshot(fixture.root.path());
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                  ExpectMessageBox("administrator permission to install into this folder was "
                                   "not given. Nothing was changed.",
                                   wxICON_INFORMATION));
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(ButtonsEnabled());
    EXPECT_TRUE(window->NeedsElevation());
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

struct FoundWindow {
    DWORD processId;
    HWND window = nullptr;
};

BOOL CALLBACK FindShownWindowOf(HWND window, LPARAM param)
{
    auto* found = reinterpret_cast<FoundWindow*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    if (owner == found->processId && ::IsWindowVisible(window)
        && InstallerWindowTitle() == wxString(title)) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// A pipe of the hand-over's name for process `named`, served as the window
// serves it (the two paths, once a client comes) by this test program.
class ForeignPipe {
public:
    ForeignPipe(DWORD named, const InstallFixture& fixture)
        : m_name(HandOverPipeName(named))
        , m_pipe(::CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    1, 65536, 65536, 0, nullptr))
    {
        if (m_pipe == INVALID_HANDLE_VALUE)
            return;
        m_server = std::thread([this, &fixture] {
            if (!::ConnectNamedPipe(m_pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            m_connected = true;
            std::vector<unsigned char> message;
            for (const fs::path& path : {fixture.humwell, fixture.package}) {
                const std::wstring text = path.wstring();
                const auto length = static_cast<std::uint32_t>(text.size());
                const auto* bytes = reinterpret_cast<const unsigned char*>(&length);
                message.insert(message.end(), bytes, bytes + sizeof length);
                const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
                message.insert(message.end(), chars, chars + text.size() * sizeof(wchar_t));
            }
            DWORD written = 0;
            ::WriteFile(m_pipe, message.data(), DWORD(message.size()), &written, nullptr);
        });
    }
    bool Made() const { return m_pipe != INVALID_HANDLE_VALUE; }
    // Whether a client came; one that never came would leave ConnectNamedPipe
    // waiting, which a client of this test's releases.
    bool Close()
    {
        const bool came = m_connected;
        if (!came)
            ::CloseHandle(
                ::CreateFileW(m_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        m_server.join();
        ::CloseHandle(m_pipe);
        return came;
    }

private:
    std::wstring m_name;
    HANDLE m_pipe;
    std::thread m_server;
    std::atomic<bool> m_connected{false};
};

// Starts `program` (or what `commandLine` names) suspended, so that its
// process id can name a pipe before it runs.
bool Start(const wchar_t* program, std::wstring commandLine, PROCESS_INFORMATION& process)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return ::CreateProcessW(program, commandLine.empty() ? nullptr : commandLine.data(), nullptr,
                            nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                            &process);
}

DWORD EndOf(PROCESS_INFORMATION& process)
{
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

// The installer started by a process that serves a pipe of the name the
// hand-over uses, but is not the installer itself (this test program):
// it refuses the pipe, installs nothing of what the pipe names, and shows
// its ordinary window.
TEST(HandOver, APipeOfAnotherProgramIsRefused)
{
    ScopedHome home;
    InstallFixture fixture;
    const TreeSnapshot before = Snapshot(fixture.root.path());
    ForeignPipe pipe(::GetCurrentProcessId(), fixture);
    ASSERT_TRUE(pipe.Made());
    PROCESS_INFORMATION process{};
    const std::wstring installer = fs::path(INSTALLER_EXECUTABLE).wstring();
    ASSERT_TRUE(Start(installer.c_str(), {}, process));
    ::ResumeThread(process.hThread);
    FoundWindow found{process.dwProcessId};
    EXPECT_TRUE(RunEventLoopUntil([&] {
        ::EnumWindows(FindShownWindowOf, reinterpret_cast<LPARAM>(&found));
        return found.window != nullptr;
    }));
    if (found.window)
        ::PostMessageW(found.window, WM_CLOSE, 0, 0);
    else
        ::TerminateProcess(process.hProcess, 1);
    EXPECT_EQ(EndOf(process), 0u);
    EXPECT_TRUE(pipe.Close());
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

// The same program as the one serving the pipe (this test program, which
// takes a hand-over as the installer does), but started by another
// process, cmd.exe, whose id names the pipe: it refuses the pipe, as its
// server is not its parent, and runs as it would without one (here: no
// test at all), installing nothing.
TEST(HandOver, APipeServedByAnotherProcessThanTheParentIsRefused)
{
    InstallFixture fixture;
    TempDir messagesDir;
    const fs::path messages = messagesDir / "messages.txt";
    wxSetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES", WxStringFromPath(messages));
    const TreeSnapshot before = Snapshot(fixture.root.path());
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    PROCESS_INFORMATION cmd{};
    ASSERT_TRUE(
        Start(nullptr, L"cmd.exe /c \"\"" + std::wstring(self) + L"\" --gtest_filter=-*\"", cmd));
    ForeignPipe pipe(cmd.dwProcessId, fixture);
    ASSERT_TRUE(pipe.Made());
    ::ResumeThread(cmd.hThread);
    EXPECT_EQ(EndOf(cmd), 0u);
    wxUnsetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES");
    EXPECT_TRUE(pipe.Close());
    EXPECT_FALSE(fs::exists(messages));
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

// Started by this test program, an installer window for it (the same
// executable, started before it), whose pipe another client has taken
// first: the instance refuses and ends without a window, instead of
// opening an ordinary one, elevated, over the waiting window. It reads
// nothing of the pipe and installs nothing.
TEST(HandOver, APipeTakenByAnotherClientFirstEndsTheInstanceQuietly)
{
    InstallFixture fixture;
    TempDir messagesDir;
    const fs::path messages = messagesDir / "messages.txt";
    wxSetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES", WxStringFromPath(messages));
    const TreeSnapshot before = Snapshot(fixture.root.path());
    ForeignPipe pipe(::GetCurrentProcessId(), fixture);
    ASSERT_TRUE(pipe.Made());
    // The other client: the pipe has one instance, which it now holds.
    const HANDLE other = ::CreateFileW(HandOverPipeName(::GetCurrentProcessId()).c_str(),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(self, L"\"" + std::wstring(self) + L"\" --gtest_filter=-*", process));
    ::ResumeThread(process.hThread);
    EXPECT_EQ(EndOf(process), DWORD(kRefusedHandOverExitCode));
    wxUnsetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES");
    ::CloseHandle(other);
    EXPECT_TRUE(pipe.Close());
    EXPECT_FALSE(fs::exists(messages));
    EXPECT_EQ(Snapshot(fixture.root.path()), before);
}

} // namespace
