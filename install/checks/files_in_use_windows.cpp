// files_in_use.h on Windows: a handle for DELETE tells whether a rename
// over the file can go through; Restart Manager tells who holds it.
#include "install/checks/files_in_use.h"

#include <windows.h>
#include <restartmanager.h>

#include <type_traits>
#include <vector>

#include "install/names/display_name.h"

namespace fs = std::filesystem;

namespace {

// Restart Manager's calls, from rstrtmgr.dll in the system folder only: the
// installer runs from the package's folder, where an import of that DLL
// would be looked for first, so that a package could bring its own.
struct RestartManager {
    decltype(&::RmStartSession) start = nullptr;
    decltype(&::RmRegisterResources) registerResources = nullptr;
    decltype(&::RmGetList) getList = nullptr;
    decltype(&::RmEndSession) end = nullptr;
};

const RestartManager* LoadRestartManager()
{
    static const RestartManager loaded = [] {
        RestartManager calls;
        const HMODULE module =
            ::LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return calls;
        // GetProcAddress gives every call as a FARPROC.
        const auto call = [module](auto& into, const char* name) {
            into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(
                reinterpret_cast<void*>(::GetProcAddress(module, name)));
            return into != nullptr;
        };
        if (!call(calls.start, "RmStartSession") || !call(calls.registerResources, "RmRegisterResources")
            || !call(calls.getList, "RmGetList") || !call(calls.end, "RmEndSession"))
            calls.start = nullptr;
        return calls;
    }();
    return loaded.start ? &loaded : nullptr;
}

// The name of a program that has `file` open, as Restart Manager knows it;
// empty when it cannot tell (wine's Restart Manager knows nobody).
wxString ProgramHolding(const fs::path& file)
{
    const RestartManager* rm = LoadRestartManager();
    if (!rm)
        return {};
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (rm->start(&session, 0, key) != ERROR_SUCCESS)
        return {};
    wxString program;
    LPCWSTR files[] = {file.c_str()};
    if (rm->registerResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> holders(1);
        // The list can grow between the calls: a few tries with the size
        // asked for.
        for (int tries = 0; tries < 3; ++tries) {
            UINT needed = 0;
            UINT count = static_cast<UINT>(holders.size());
            DWORD reasons = 0;
            const DWORD result = rm->getList(session, &needed, &count, holders.data(), &reasons);
            if (result == ERROR_MORE_DATA) {
                holders.resize(needed + 1);
                continue;
            }
            if (result == ERROR_SUCCESS) {
                for (UINT i = 0; i < count && program.empty(); ++i) {
                    holders[i].strAppName[CCH_RM_MAX_APP_NAME] = L'\0';
                    // Shown as names are: a program's name cannot hide or
                    // disguise what it says.
                    program = DisplayName(fs::path(std::wstring(holders[i].strAppName)));
                }
            }
            break;
        }
    }
    rm->end(session);
    return program;
}

} // namespace

FileHolder HolderOf(const fs::path& file)
{
    // The access the commit's rename needs, sharing everything ourselves, on
    // the entry itself (a link is not followed; a folder would need backup
    // semantics), and closed at once.
    HANDLE handle = ::CreateFileW(file.c_str(), DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return {};
    }
    const DWORD code = ::GetLastError();
    FileHolder holder;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
        holder.held = true;
        holder.program = ProgramHolding(file);
    } else if (code == ERROR_ACCESS_DENIED) {
        // Denied also for a read-only file, which the install renames over
        // once it has lifted the attribute, and for a file whose
        // permissions deny us: neither is held by anyone. Only a holder that
        // Restart Manager names makes it one in use.
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
            holder.program = ProgramHolding(file);
            holder.held = !holder.program.empty();
        }
    }
    return holder;
}
