#include "install/checks/write_access.h"

#include <windows.h>

#include "install/format/temporary_names.h"

namespace fs = std::filesystem;

bool RefusesWrites(const fs::path& folder)
{
    const std::string name = std::string(kTemporaryNamePrefix) + NewInstallId() + "-probe";
    const fs::path probe = folder / name;
    // FILE_FLAG_DELETE_ON_CLOSE needs DELETE access; the system removes the
    // file when its last handle closes, also when the process is killed.
    HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN
                                    | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    const DWORD error = ::GetLastError();
    // ERROR_WRITE_PROTECT: a read-only medium.
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}
