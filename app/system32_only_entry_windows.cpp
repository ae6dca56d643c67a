// The executable's entry point on Windows, the first of its code that runs
// (before the C runtime's start-up, the static constructors and wxWidgets'
// own initialisation): from here on, any DLL loaded by its bare name, by
// the delay-load helper, by wxWidgets or by Windows' own DLLs, comes from
// System32 only, never from the executable's folder or the working
// directory, which for an installer may be the folder a package came in.
// What the loader itself loads before this runs is limited to KnownDLLs,
// which never come from anywhere else (cmake/delay_loaded_libraries.cmake,
// checked by scripts/windows.sh).
#include <windows.h>

#include <initializer_list>

// mingw-w64's entry point of a GUI program (crtexe.c): the C runtime's
// start-up, then WinMain.
extern "C" int WinMainCRTStartup();

extern "C" int AmbienceInstallerEntry()
{
    // SetDefaultDllDirectories is imported from kernel32 directly: where it
    // is missing (Windows 7 without KB2533623), Windows refuses to start
    // the executable rather than run it with the unsafe search.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        ::ExitProcess(::GetLastError() ? ::GetLastError() : 1);
    // A DLL that a system DLL delay-loads by its bare name where its loader
    // does not apply the default directories (wine's uxtheme: msimg32, for
    // AlphaBlend) is loaded from System32 beforehand: a later load by that
    // name gets the one already loaded. wxWidgets loads msimg32 itself too.
    for (const wchar_t* preloaded : {L"msimg32.dll"})
        ::LoadLibraryExW(preloaded, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return WinMainCRTStartup();
}
