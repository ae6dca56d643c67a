// The install into a folder the user may not write into, handed to an
// elevated instance. Wine has no UAC prompt: ShellExecuteExW's "runas"
// starts the process at once, so the whole hand-over runs as on Windows,
// this test program playing the installer on both sides (its main takes
// the hand-over as the installer's does). Only the test's window is told
// that the folder refuses writes; the elevated instance looks for itself.
// The elevated instance reads the package it runs from: the package holds
// this test program, as a second name of the same file (a hard link), as a
// package holds the installer.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "install/names/display_name.h"
#include "tests/window/gui_test_support.h"
#include "window/elevated_install.h"

namespace {

using namespace test;

// This test program, which takes a hand-over as the installer does.
fs::path TestProgram()
{
    std::wstring path(32767, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

struct ElevatedInstallWindow : InstallWindowTest {
    // The package and Humwell's folder beside this test program, so that
    // the package's folder can hold a hard link to it.
    ElevatedInstallWindow() : InstallWindowTest(TestProgram().parent_path()) {}
    TempDir messagesDir;
    const fs::path messages = messagesDir / "messages.txt";
    const fs::path installerInPackage = fixture.package / TestProgram().filename();
    // The process the window started last, for its exit code.
    HANDLE launched = nullptr;

    void SetUp() override
    {
        InstallWindowTest::SetUp();
        wxSetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES", WxStringFromPath(messages));
        const fs::path data = fixture.humwell / "data";
        window->folderRefusingWrites = [data](const wxString&) { return std::optional(data); };
        window->UpdateWriteAccess();
        ASSERT_TRUE(::CreateHardLinkW(installerInPackage.c_str(), TestProgram().c_str(), nullptr))
            << "error " << ::GetLastError();
        LaunchFrom(installerInPackage);
    }
    void TearDown() override
    {
        wxUnsetEnv("AMBIENCE_TEST_HANDED_OVER_MESSAGES");
        if (launched)
            ::CloseHandle(launched);
        InstallWindowTest::TearDown();
    }
    // The window starts `program` elevated, as it starts its own executable,
    // and then calls `started`.
    void LaunchFrom(const fs::path& program, std::function<void()> started = {})
    {
        window->launchElevated = [this, program, started](const std::wstring&, void** process) {
            const unsigned long error = LaunchElevated(nullptr, program.wstring(), process);
            if (error == 0) {
                if (launched)
                    ::CloseHandle(launched);
                ::DuplicateHandle(::GetCurrentProcess(), *process, ::GetCurrentProcess(),
                                  &launched, 0, FALSE, DUPLICATE_SAME_ACCESS);
                if (started)
                    started();
            }
            return error;
        };
    }
    DWORD ExitCodeOfLaunched() const
    {
        DWORD code = STILL_ACTIVE;
        if (launched && ::WaitForSingleObject(launched, 60000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(launched, &code);
        return code;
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

// The package of the elevated instance is the folder it runs from, which
// must be the folder the window names: handed another, because it runs
// from elsewhere or because the window names another package, it ends
// without a word or a window and changes nothing, and the window says that
// it ended without saying whether the ambience was installed.
TEST_F(ElevatedInstallWindow, APackageRootOtherThanItsOwnFolderEndsItQuietly)
{
    const fs::path sea = fixture.WriteSeaPackage();
    const struct {
        const char* what;
        fs::path runsFrom;
        fs::path windowNames;
    } cases[] = {
        {"run from this test program's folder", TestProgram(), fixture.package},
        {"handed another package", installerInPackage, sea},
    };
    const TreeSnapshot before = Snapshot(fixture.root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFrom(c.runsFrom);
        window->SetSourceDir(WxStringFromPath(c.windowNames));
        wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                      ExpectMessageBox("ended without saying whether the ambience was installed",
                                       wxICON_ERROR));
        EXPECT_EQ(ExitCodeOfLaunched(), DWORD(kRefusedHandOverExitCode));
        EXPECT_FALSE(fs::exists(messages));
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_EQ(Snapshot(fixture.root.path()), before);
    }
}

// The folder the window names is the elevated instance's own by its
// identity, whatever its spelling.
struct ElevatedInstallSpelled : ElevatedInstallWindow,
                                ::testing::WithParamInterface<std::wstring (*)(const fs::path&)> {
};

TEST_P(ElevatedInstallSpelled, ThePackageRootIsKnownByItsIdentity)
{
    const std::wstring spelled = GetParam()(fixture.package);
    ASSERT_NE(spelled, fixture.package.wstring());
    window->SetSourceDir(WxStringFromPath(spelled));
    bool disabled = false;
    InstallElevated(disabled);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(MessagesShown(), std::string(kSuccess) + "\n");
    EXPECT_EQ(test::ReadFile(fixture.humwell / "audio" / "Rain" / "far" / "thunder.wav"),
              "RIFF thunder");
}

INSTANTIATE_TEST_SUITE_P(
    OtherSpellings, ElevatedInstallSpelled,
    ::testing::Values(
        [](const fs::path& folder) {
            std::wstring upper = folder.wstring();
            ::CharUpperBuffW(upper.data(), DWORD(upper.size()));
            return upper;
        },
        [](const fs::path& folder) {
            return (folder.parent_path() / "." / folder.filename() / "").wstring();
        }));

// The elevated instance opens every folder and file of the package with
// the token of the window that handed it over, and makes every change in
// Humwell's folder with its own. Wine has one user and checks no access
// list against a token, so it cannot show a file the user may not read
// left unread; what it shows is the token of each open. The window's is
// told apart by a privilege it enables once the elevated instance has
// started, with a token of its own made from the window's at its start.
TEST_F(ElevatedInstallWindow, ThePackageIsOpenedWithTheWindowsToken)
{
    TempDir recordDir;
    const fs::path record = recordDir / "opens.txt";
    wxSetEnv("AMBIENCE_TEST_PACKAGE_OPENS", WxStringFromPath(record));
    const auto ownToken = [] {
        HANDLE token = nullptr;
        ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
        const std::string shown = TokenShown(token);
        ::CloseHandle(token);
        return shown;
    };
    const std::string tokenBefore = ownToken();
    std::string windowToken;
    LaunchFrom(installerInPackage, [&] {
        EXPECT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, true));
        windowToken = ownToken();
    });
    bool disabled = false;
    InstallElevated(disabled);
    EnablePrivilege(SE_SHUTDOWN_NAME, false);
    wxUnsetEnv("AMBIENCE_TEST_PACKAGE_OPENS");
    EXPECT_TRUE(Closed());
    EXPECT_EQ(MessagesShown(), std::string(kSuccess) + "\n");
    ASSERT_NE(windowToken, tokenBefore) << "the privilege does not tell the tokens apart";
    const std::string primary = "primary:";
    ASSERT_EQ(windowToken.rfind(primary, 0), 0u) << windowToken;
    const std::string asWindow = "impersonation:" + windowToken.substr(primary.size());

    std::ifstream lines(record);
    std::set<std::string> opened;
    std::size_t changes = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string token = line.substr(colon + 2);
        if (line.rfind("open ", 0) == 0) {
            opened.insert(line.substr(5, colon - 5));
            EXPECT_EQ(token, asWindow) << line;
        } else {
            ++changes;
            EXPECT_EQ(token, "its process's") << line;
        }
    }
    EXPECT_GT(changes, 0u);
    for (const char* name : {"package", "humwellinst.info", "data", "rain.dat", "images",
                             "rain.png", "Rain", "drops.wav", "far", "thunder.wav"})
        EXPECT_EQ(opened.count(name), 1u) << name;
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
