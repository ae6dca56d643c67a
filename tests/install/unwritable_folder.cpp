#include "tests/install/unwritable_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace test {
namespace {

#ifdef _WIN32
// wine starts a Linux program given by its Linux path; the folder's
// Linux path is what wine_get_unix_file_name (kernel32) gives.
bool SetImmutable(const fs::path& folder, bool immutable)
{
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return false; // not under wine
    char* name = unixName(fs::absolute(folder).c_str());
    if (!name)
        return false;
    std::wstring command = immutable ? L"/usr/bin/chattr +i \"" : L"/usr/bin/chattr -i \"";
    for (const char* c = name; *c; ++c)
        command += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    command += L"\"";
    ::HeapFree(::GetProcessHeap(), 0, name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code == 0;
}
#else
bool SetImmutable(const fs::path& folder, bool immutable)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
#endif

} // namespace

UnwritableFolder::UnwritableFolder(fs::path folder) : m_folder(std::move(folder))
{
    m_made = SetImmutable(m_folder, true);
}

// An immutable folder would outlive the test's temporary folder.
UnwritableFolder::~UnwritableFolder()
{
    if (m_made)
        SetImmutable(m_folder, false);
}

} // namespace test
