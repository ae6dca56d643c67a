// A DLL planted under the name of a system DLL beside the installer and in
// its working directory (run_with_planted_dlls.sh): when it is loaded, it
// appends its own path to the file that AMBIENCE_PLANTED_DLL_LOG names, and
// refuses to be loaded. Nothing but kernel32 is imported, and no C runtime
// is linked, so that it runs whatever else is planted.
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t log[MAX_PATH * 2], name[MAX_PATH * 2];
    if (!GetEnvironmentVariableW(L"AMBIENCE_PLANTED_DLL_LOG", log, MAX_PATH * 2))
        return FALSE;
    DWORD length = GetModuleFileNameW(self, name, MAX_PATH * 2 - 2);
    name[length++] = L'\n';
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, name, length * sizeof(wchar_t), &written, nullptr);
        CloseHandle(file);
    }
    return FALSE;
}
