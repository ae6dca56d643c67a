// What the built Windows executable says about itself: its version
// information, its icon and its manifest, read back as Windows reads them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msw/wrapwin.h>

namespace {

// The installer's path as Windows names it; under wine the build folder is
// a POSIX path, on the drive wine maps to the root.
std::wstring InstallerPath()
{
    std::string path = INSTALLER_EXECUTABLE;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::wstring wide(path.begin(), path.end());
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

std::wstring Wide(const char* text)
{
    const std::string narrow(text);
    return std::wstring(narrow.begin(), narrow.end());
}

TEST(InstallerResources, VersionInformationNamesTheInstallerAndItsVersion)
{
    const std::wstring path = InstallerPath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information, error " << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const std::string version = PROJECT_VERSION_TEXT;
    const auto part = [](DWORD high_low, bool high) { return high ? HIWORD(high_low) : LOWORD(high_low); };
    const std::string fileVersion = std::to_string(part(fixed->dwFileVersionMS, true)) + "."
        + std::to_string(part(fixed->dwFileVersionMS, false)) + "."
        + std::to_string(part(fixed->dwFileVersionLS, true));
    EXPECT_EQ(fileVersion, version);
    EXPECT_EQ(part(fixed->dwFileVersionLS, false), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"FileDescription", L"Humwell Ambience Installer"},
        {L"ProductName", L"Humwell Ambience Installer"},
        {L"CompanyName", L"Humwell"},
        {L"OriginalFilename", L"AmbienceInstaller.exe"},
        {L"FileVersion", Wide(PROJECT_VERSION_TEXT)},
        {L"ProductVersion", Wide(PROJECT_VERSION_TEXT)},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(std::string(s.expected.begin(), s.expected.end()));
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        ASSERT_TRUE(::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                     &chars));
        EXPECT_EQ(std::wstring(value), s.expected);
    }
}

BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first)
{
    *reinterpret_cast<std::wstring*>(first) =
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
    return FALSE; // the first is the one Explorer shows
}

TEST(InstallerResources, IconAndManifestAreTheInstallersOwn)
{
    const std::wstring path = InstallerPath();
    const HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << ::GetLastError();

    // Explorer shows the first icon group; wxWidgets' resources bring others.
    std::wstring first;
    ::EnumResourceNamesW(module, RT_GROUP_ICON, TakeFirstName, reinterpret_cast<LONG_PTR>(&first));
    EXPECT_EQ(first, L"APPICON");
    // Each size the icon file holds, as a size Windows asks for at some
    // scaling: 16 and 32 at 100 %, 24 and 48 at 150 %, 32 and 64 at 200 %.
    for (const int size : {16, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const HICON icon = static_cast<HICON>(
            ::LoadImageW(module, L"APPICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr);
        ICONINFO iconInfo{};
        ASSERT_TRUE(::GetIconInfo(icon, &iconInfo));
        BITMAP bitmap{};
        ::GetObjectW(iconInfo.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmBitsPixel, 32); // with its alpha
        ::DeleteObject(iconInfo.hbmColor);
        ::DeleteObject(iconInfo.hbmMask);
        ::DestroyIcon(icon);
    }

    // The group names each image the icon file holds. Explorer's large icon
    // views take a 256 pixel one (its width and height written as 0), at
    // 100 % and above; without it they stretch the 64 pixel one.
    const HRSRC group = ::FindResourceW(module, L"APPICON", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const BYTE* directory = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
    const DWORD directorySize = ::SizeofResource(module, group);
    ASSERT_GE(directorySize, 6u);
    const auto word = [directory](DWORD at) { return WORD(directory[at] | directory[at + 1] << 8); };
    const WORD count = word(4);
    // Each entry: width, height, colours, reserved, planes, bits, size (4 bytes), id.
    constexpr DWORD kEntrySize = 14;
    ASSERT_EQ(directorySize, 6 + count * kEntrySize);
    std::vector<int> sizes;
    WORD largeId = 0;
    for (WORD i = 0; i < count; ++i) {
        const DWORD entry = 6 + i * kEntrySize;
        const int width = directory[entry] == 0 ? 256 : directory[entry];
        const int height = directory[entry + 1] == 0 ? 256 : directory[entry + 1];
        EXPECT_EQ(width, height);
        EXPECT_EQ(word(entry + 6), 32) << width << " pixels"; // with its alpha
        sizes.push_back(width);
        if (width == 256)
            largeId = word(entry + 12);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    ASSERT_NE(largeId, 0) << "no 256 pixel image";
    // The image itself is 256 pixels, as Windows reads it at its own size.
    const HRSRC large = ::FindResourceW(module, MAKEINTRESOURCEW(largeId), RT_ICON);
    ASSERT_NE(large, nullptr);
    const HICON largeIcon = ::CreateIconFromResourceEx(
        static_cast<BYTE*>(::LockResource(::LoadResource(module, large))),
        ::SizeofResource(module, large), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
    ASSERT_NE(largeIcon, nullptr) << "error " << ::GetLastError();
    ICONINFO largeInfo{};
    ASSERT_TRUE(::GetIconInfo(largeIcon, &largeInfo));
    BITMAP largeBitmap{};
    ::GetObjectW(largeInfo.hbmColor, sizeof largeBitmap, &largeBitmap);
    EXPECT_EQ(largeBitmap.bmWidth, 256);
    EXPECT_EQ(largeBitmap.bmHeight, 256);
    ::DeleteObject(largeInfo.hbmColor);
    ::DeleteObject(largeInfo.hbmMask);
    ::DestroyIcon(largeIcon);

    // Per-monitor DPI aware: Windows does not stretch the window's bitmap.
    const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
    const std::string text(bytes, ::SizeofResource(module, manifest));
    EXPECT_NE(text.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
              std::string::npos)
        << text;
    ::FreeLibrary(module);
}

} // namespace
