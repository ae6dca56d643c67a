/*
 * Asks Windows for the running program's path, doubling the buffer until the path fits.
 */
#include "window/executable_directory.h"

#include <string>

#include <windows.h>

std::filesystem::path ExecutableDirectory()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        // A length equal to the buffer's size means the path was cut off.
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}
