#include "window/elevated_install.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "install/names/display_name.h"
#include "install/names/system_error_log.h"
#include "install/package_read_as_user.h"
#include "window/add_ambience_window.h"
#include "window/executable_directory.h"
#include "window/fitting_message.h"

namespace {

// Longer paths than the Win32 file calls take are never handed over.
constexpr std::uint32_t kLongestPath = 32767;

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = nullptr)
    {
        if (Valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

std::wstring OwnExecutable()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Whether two paths name one file: by volume serial and file index, so
// that a short 8.3 name or another spelling of the same path counts.
bool SameFile(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
    for (auto [path, info] : {std::pair{&a, &infoA}, std::pair{&b, &infoB}}) {
        OwnedHandle file(::CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), info))
            return false;
    }
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber
        && infoA.nFileIndexHigh == infoB.nFileIndexHigh
        && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

// The pipe open to this user and to the administrators only: the elevated
// instance may run as an administrator's account of its own.
bool MakePipeSecurity(PSECURITY_DESCRIPTOR& descriptor)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    OwnedHandle ownedToken(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return false;
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;BA)";
    ::LocalFree(sid);
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr);
}

// One overlapped read or write of all of `size` bytes; false when the
// other side went away or the call failed.
bool Transfer(HANDLE pipe, void* data, DWORD size, bool write)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        OVERLAPPED overlapped{};
        OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.Get();
        DWORD done = 0;
        const BOOL ok = write ? ::WriteFile(pipe, bytes, size, nullptr, &overlapped)
                              : ::ReadFile(pipe, bytes, size, nullptr, &overlapped);
        if (!ok && ::GetLastError() != ERROR_IO_PENDING)
            return false;
        if (!::GetOverlappedResult(pipe, &overlapped, &done, TRUE) || done == 0)
            return false;
        bytes += done;
        size -= done;
    }
    return true;
}

bool ReadAll(HANDLE pipe, void* data, DWORD size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        DWORD done = 0;
        if (!::ReadFile(pipe, bytes, size, &done, nullptr) || done == 0)
            return false;
        bytes += done;
        size -= done;
    }
    return true;
}

void AppendPath(std::vector<unsigned char>& message, const std::wstring& path)
{
    const auto length = static_cast<std::uint32_t>(path.size());
    const auto* lengthBytes = reinterpret_cast<const unsigned char*>(&length);
    message.insert(message.end(), lengthBytes, lengthBytes + sizeof length);
    const auto* chars = reinterpret_cast<const unsigned char*>(path.data());
    message.insert(message.end(), chars, chars + path.size() * sizeof(wchar_t));
}

bool ReadPath(HANDLE pipe, std::wstring& path)
{
    std::uint32_t length = 0;
    if (!ReadAll(pipe, &length, sizeof length) || length == 0 || length > kLongestPath)
        return false;
    path.assign(length, L'\0');
    if (!ReadAll(pipe, path.data(), length * sizeof(wchar_t)))
        return false;
    // A path with a NUL in it names something else than it says.
    return path.find(L'\0') == std::wstring::npos && std::filesystem::path(path).is_absolute();
}

// The process that started this one, by NtQueryInformationProcess'
// ProcessBasicInformation (ntdll has no import library in every SDK).
DWORD ParentProcessId()
{
    struct BasicInformation {
        LONG exitStatus;
        void* pebBaseAddress;
        ULONG_PTR affinityMask;
        LONG basePriority;
        ULONG_PTR uniqueProcessId;
        ULONG_PTR inheritedFromUniqueProcessId;
    };
    using Query = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query =
        ntdll ? reinterpret_cast<Query>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
              : nullptr;
    BasicInformation information{};
    ULONG length = 0;
    constexpr ULONG kProcessBasicInformation = 0;
    if (!query
        || query(::GetCurrentProcess(), kProcessBasicInformation, &information,
                 sizeof information, &length)
            < 0)
        return 0;
    return static_cast<DWORD>(information.inheritedFromUniqueProcessId);
}

// Whether `process` was started no later than this process: a process id
// names another process once its own has ended, and one started after this
// process cannot be its parent.
bool StartedBeforeThisProcess(HANDLE process)
{
    FILETIME started{}, ownStarted{}, unused{};
    return ::GetProcessTimes(process, &started, &unused, &unused, &unused)
        && ::GetProcessTimes(::GetCurrentProcess(), &ownStarted, &unused, &unused, &unused)
        && ::CompareFileTime(&started, &ownStarted) <= 0;
}

// The hand-over's one answer to the window: whether the ambience was
// installed.
void AnswerInstalled(HANDLE pipe, bool installed)
{
    const unsigned char answer = installed ? 1 : 0;
    DWORD written = 0;
    ::WriteFile(pipe, &answer, 1, &written, nullptr);
}

// Whether `process` is an installer window that may have started this
// process: it runs this very executable and was started before it.
bool IsInstallerBeforeThisProcess(const OwnedHandle& process)
{
    if (!process.Valid() || !StartedBeforeThisProcess(process.Get()))
        return false;
    std::wstring image(kLongestPath, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.Get(), 0, image.data(), &size))
        return false;
    image.resize(size);
    return SameFile(image, OwnExecutable());
}

} // namespace

std::wstring HandOverPipeName(unsigned long processId)
{
    return L"\\\\.\\pipe\\humwell-ambience-installer-" + std::to_wstring(processId);
}

unsigned long LaunchElevated(wxWindow* owner, const std::wstring& executable, void** process)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No parameters: the elevated instance takes nothing from its command
    // line. SEE_MASK_FLAG_NO_UI: the window says what went wrong itself.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner ? static_cast<HWND>(owner->GetHWND()) : nullptr;
    info.lpVerb = L"runas";
    info.lpFile = executable.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return ::GetLastError();
    if (!info.hProcess)
        return ERROR_INVALID_HANDLE;
    *process = info.hProcess;
    return 0;
}

struct ElevatedInstall::State {
    wxEvtHandler* notify;
    int endedId;
    std::wstring installDir, packageRoot;
    OwnedHandle pipe, process;
    std::thread thread;
    Outcome outcome = Outcome::NoWord;

    // On the thread: takes the elevated process as the pipe's client, hands
    // it the two paths and hears its answer; then waits for its end.
    void Serve()
    {
        outcome = HandOver();
        pipe.Reset();
        ::WaitForSingleObject(process.Get(), INFINITE);
        wxQueueEvent(notify, new wxThreadEvent(wxEVT_THREAD, endedId));
    }

    Outcome HandOver()
    {
        OVERLAPPED overlapped{};
        OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.Get();
        if (!::ConnectNamedPipe(pipe.Get(), &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                // The process may end, or never come to the pipe.
                const HANDLE waits[] = {event.Get(), process.Get()};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    DWORD ignored = 0;
                    ::CancelIoEx(pipe.Get(), &overlapped);
                    ::GetOverlappedResult(pipe.Get(), &overlapped, &ignored, TRUE);
                    return Outcome::NoWord;
                }
                DWORD ignored = 0;
                if (!::GetOverlappedResult(pipe.Get(), &overlapped, &ignored, FALSE))
                    return Outcome::NoWord;
            } else if (error != ERROR_PIPE_CONNECTED) {
                return Outcome::NoWord;
            }
        }
        // Only the process this window started gets the paths.
        ULONG client = 0;
        if (!::GetNamedPipeClientProcessId(pipe.Get(), &client)
            || client != ::GetProcessId(process.Get()))
            return Outcome::NoWord;
        std::vector<unsigned char> message;
        AppendPath(message, installDir);
        AppendPath(message, packageRoot);
        if (!Transfer(pipe.Get(), message.data(), DWORD(message.size()), true))
            return Outcome::NoWord;
        unsigned char answer = 0xFF;
        if (!Transfer(pipe.Get(), &answer, 1, false))
            return Outcome::NoWord;
        return answer == 1 ? Outcome::Installed
            : answer == 0  ? Outcome::NotInstalled
                           : Outcome::NoWord;
    }
};

ElevatedInstall::ElevatedInstall(wxEvtHandler* notify, int endedId, const wxString& installDir,
                                 const wxString& packageRoot)
    : m_state(std::make_unique<State>())
{
    m_state->notify = notify;
    m_state->endedId = endedId;
    m_state->installDir = PathFromWxString(installDir).wstring();
    m_state->packageRoot = PathFromWxString(packageRoot).wstring();
}

ElevatedInstall::~ElevatedInstall()
{
    if (m_state->thread.joinable())
        m_state->thread.join();
}

ElevatedStart ElevatedInstall::Start(const Launch& launch, unsigned long& error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!MakePipeSecurity(descriptor)) {
        error = ::GetLastError();
        return ElevatedStart::Failed;
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // FILE_FLAG_FIRST_PIPE_INSTANCE: a pipe of this name made by anyone
    // before fails this call, so the elevated instance can only meet ours.
    m_state->pipe.Reset(::CreateNamedPipeW(
        HandOverPipeName(::GetCurrentProcessId()).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, &security));
    error = ::GetLastError();
    ::LocalFree(descriptor);
    if (!m_state->pipe.Valid())
        return ElevatedStart::Failed;

    void* process = nullptr;
    error = launch(OwnExecutable(), &process);
    if (error != 0) {
        m_state->pipe.Reset();
        return error == ERROR_CANCELLED ? ElevatedStart::Declined : ElevatedStart::Failed;
    }
    m_state->process.Reset(static_cast<HANDLE>(process));
    try {
        m_state->thread = std::thread([state = m_state.get()] { state->Serve(); });
    } catch (const std::system_error&) {
        // No thread to serve the pipe: it goes, so that the elevated
        // instance finds nothing to take and starts as an ordinary one.
        m_state->pipe.Reset();
        m_state->process.Reset();
        error = ERROR_NOT_ENOUGH_MEMORY;
        return ElevatedStart::Failed;
    }
    return ElevatedStart::Started;
}

ElevatedInstall::Outcome ElevatedInstall::Finish()
{
    if (m_state->thread.joinable())
        m_state->thread.join();
    return m_state->outcome;
}

HandOverStart StartHandedOverInstall()
{
    const DWORD parent = ParentProcessId();
    if (parent == 0)
        return HandOverStart::Ordinary;
    // SECURITY_ANONYMOUS: whoever serves the pipe cannot act as this
    // elevated process.
    auto pipe = std::make_shared<OwnedHandle>(
        ::CreateFileW(HandOverPipeName(parent).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    // Started by an installer window, this instance is its install or
    // nothing: never a second window, elevated, over the one that waits.
    // The process checked is the one whose token reads the package below.
    const OwnedHandle parentProcess(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
    const bool fromInstaller = IsInstallerBeforeThisProcess(parentProcess);
    const HandOverStart notTaken = fromInstaller ? HandOverStart::Refused : HandOverStart::Ordinary;
    // No pipe, or ERROR_PIPE_BUSY: another client came first.
    if (!pipe->Valid())
        return notTaken;
    ULONG server = 0;
    if (!fromInstaller || !::GetNamedPipeServerProcessId(pipe->Get(), &server) || server != parent)
        return notTaken;
    std::wstring installDir, packageRoot;
    if (!ReadPath(pipe->Get(), installDir) || !ReadPath(pipe->Get(), packageRoot))
        return notTaken;

    // The package is read with the rights of the user whose window handed
    // it over, never with this instance's: the token is taken once, now.
    const std::filesystem::path ownFolder = ExecutableDirectory();
    std::error_code tokenRefused;
    // For the rest of the process: the install reads through it.
    static std::unique_ptr<PackageReadAsUser> reader;
    reader = PackageReadAsUser::Take(parentProcess.Get(), ownFolder, tokenRefused);
    if (!reader) {
        wxMessageBox(MessageThatFits(wxString::Format(
                         "The ambience was not installed: the installer with administrator "
                         "permission could not take your account's rights to read the package "
                         "(%s). Nothing was changed.",
                         ErrorReason(tokenRefused))),
                     wxMessageBoxCaptionStr, wxOK | wxCENTRE | wxICON_ERROR);
        AnswerInstalled(pipe->Get(), false);
        return HandOverStart::Refused;
    }
    // The package is the one this executable came in, the folder the window
    // names too (by identity, whatever its spelling), opened as the user.
    if (!reader->IsTheRoot(packageRoot)) {
        reader.reset();
        return HandOverStart::Refused;
    }

    auto* window = new AddAmbienceWindow;
    window->HandOver(WxStringFromPath(installDir), WxStringFromPath(ownFolder),
                     [pipe](bool installed) {
                         AnswerInstalled(pipe->Get(), installed);
                         pipe->Reset();
                     });
    window->Create(nullptr, ID_ADD_AMBIENCE_WINDOW, InstallerWindowTitle(), wxDefaultPosition,
                   InstallerWindowSize(), kInstallerWindowStyle);
    window->StartHandedOverInstall();
    return HandOverStart::Taken;
}
