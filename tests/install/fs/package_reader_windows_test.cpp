// The package read with the token of the user who handed the install over
// (package_reader_windows.h). Wine checks no file's access list against a
// token, so what the user could not read cannot be shown here; what can be
// is which token each open is made with. The token taken is told apart from
// this process's own by a privilege enabled in the process when the token
// is taken and disabled after: a copy of the process's token taken at each
// open, or none, would not have it enabled.
#include "install/fs/windows/package_reader_windows.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/held_folder.h"
#include "install/fs/own_file.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// Whom this thread acts as: "process" (no token of its own), "taken" (an
// impersonation token with the marking privilege enabled) or "other".
std::string ThreadActsAs()
{
    HANDLE token = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return "process";
    TOKEN_TYPE type{};
    DWORD size = 0;
    LUID marker{};
    PRIVILEGE_SET wanted{1, PRIVILEGE_SET_ALL_NECESSARY, {}};
    BOOL enabled = FALSE;
    const bool read = ::GetTokenInformation(token, TokenType, &type, sizeof type, &size)
        && ::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &marker);
    wanted.Privilege[0].Luid = marker;
    const bool checked = read && ::PrivilegeCheck(token, &wanted, &enabled);
    ::CloseHandle(token);
    return checked && type == TokenImpersonation && enabled ? "taken" : "other";
}

std::mutex g_seenLock;
std::vector<std::pair<std::string, std::string>> g_opens, g_changes;

void SeeOpen(const fs::path& opened)
{
    const std::lock_guard<std::mutex> lock(g_seenLock);
    g_opens.emplace_back(opened.filename().u8string(), ThreadActsAs());
}

std::error_code SeeChange(const char* change)
{
    const std::lock_guard<std::mutex> lock(g_seenLock);
    g_changes.emplace_back(change, ThreadActsAs());
    return {};
}

TEST(PackageReader, TellsWhatLiesInThePackageByItsNames)
{
    const fs::path root = L"C:\\Users\\me\\Downloads\\Rain";
    EXPECT_FALSE(PackageReader::InPackage(root)) << "no reader taken";
    std::error_code error;
    const auto reader = PackageReader::Take(::GetCurrentProcess(), root / "", error);
    ASSERT_TRUE(reader) << error.message();
    const struct {
        const wchar_t* path;
        bool inPackage;
    } cases[] = {
        {L"C:\\Users\\me\\Downloads\\Rain", true},
        {L"C:\\Users\\me\\Downloads\\Rain\\", true},
        {L"C:\\Users\\me\\Downloads\\Rain\\data\\rain.dat", true},
        {L"c:\\USERS\\me\\downloads\\rain\\Images", true},
        {L"C:\\Users\\me\\Downloads\\Rain\\data\\..\\images", true},
        {L"C:\\Users\\me\\Downloads\\Rain\\..\\Rain2", false},
        {L"C:\\Users\\me\\Downloads\\Rain2", false},
        {L"C:\\Users\\me\\Downloads", false},
        {L"D:\\Users\\me\\Downloads\\Rain", false},
        {L"C:\\Program Files\\Humwell\\data", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageReader::InPackage(c.path), c.inPackage) << Text(c.path);
}

// Nothing to take a token from: no reader, and the package is read as
// before.
TEST(PackageReader, ATokenThatCannotBeTakenLeavesNoReader)
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(event);
    for (const HANDLE notAProcess : {HANDLE(nullptr), event}) {
        std::error_code error;
        EXPECT_FALSE(PackageReader::Take(notAProcess, L"C:\\package", error));
        EXPECT_TRUE(error);
        EXPECT_FALSE(PackageReader::InPackage(L"C:\\package"));
    }
    ::CloseHandle(event);
}

TEST(PackageReader, OnlyOneIsTakenAtATime)
{
    std::error_code error;
    const auto first = PackageReader::Take(::GetCurrentProcess(), L"C:\\package", error);
    ASSERT_TRUE(first) << error.message();
    EXPECT_FALSE(PackageReader::Take(::GetCurrentProcess(), L"C:\\other", error));
    EXPECT_EQ(error, std::errc::device_or_resource_busy);
    EXPECT_TRUE(PackageReader::InPackage(L"C:\\package\\data"));
    EXPECT_FALSE(PackageReader::InPackage(L"C:\\other"));
}

// Only the outermost AsUser on a thread changes its token: an inner one
// that ends leaves the thread the user until the outer one ends. Outside
// the package, or with no reader taken, nothing changes.
TEST(PackageReader, TheOutermostAsUserPutsTheThreadBack)
{
    {
        const PackageReader::AsUser none(true);
        EXPECT_FALSE(none.Error());
        EXPECT_EQ(ThreadActsAs(), "process") << "no reader taken";
    }
    ASSERT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, true));
    std::error_code error;
    const auto reader = PackageReader::Take(::GetCurrentProcess(), L"C:\\package", error);
    ASSERT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, false));
    ASSERT_TRUE(reader) << error.message();
    {
        const PackageReader::AsUser outside(false);
        EXPECT_EQ(ThreadActsAs(), "process");
    }
    {
        const PackageReader::AsUser outer(true);
        EXPECT_FALSE(outer.Error());
        EXPECT_EQ(ThreadActsAs(), "taken");
        {
            const PackageReader::AsUser inner(true);
            EXPECT_EQ(ThreadActsAs(), "taken");
        }
        EXPECT_EQ(ThreadActsAs(), "taken");
    }
    EXPECT_EQ(ThreadActsAs(), "process");
}

// Each open of a package folder or file (the root by its path, a folder
// below it, a file read whole, a file copied, a listing) is made with the
// token taken, and only the open: each change, in a folder outside the
// package, is made by the process itself, and the thread is itself again
// after each call.
TEST(PackageReader, EachOpenOfThePackageIsMadeWithTheTokenTaken)
{
    TempDir dir;
    const fs::path package = dir / "package", outside = dir / "humwell";
    WriteFile(package / "humwellinst.info", "Rain\nrain.dat\nrain.png\n");
    WriteFile(package / "data" / "rain.dat", "RAIN");
    fs::create_directories(outside);

    ASSERT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, true));
    std::error_code error;
    auto reader = PackageReader::Take(::GetCurrentProcess(), package, error);
    ASSERT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, false));
    ASSERT_TRUE(reader) << error.message();
    ASSERT_EQ(ThreadActsAs(), "process");
    PackageReader::SetOpenObserver(SeeOpen);
    SetChangeObserver(SeeChange);

    const HeldFolderPtr root = HeldFolder::OpenTop(package, error);
    ASSERT_TRUE(root) << error.message();
    const HeldFolderPtr data = HeldFolder::OpenBelow(root, "data", error);
    ASSERT_TRUE(data) << error.message();
    const HeldFolderPtr humwell = HeldFolder::OpenTop(outside, error);
    ASSERT_TRUE(humwell) << error.message();
    EXPECT_TRUE(root->ReadAsUser());
    EXPECT_TRUE(data->ReadAsUser());
    EXPECT_FALSE(humwell->ReadAsUser());
    EXPECT_EQ(ThreadActsAs(), "process");

    std::string bytes;
    FileIdentity identity;
    EXPECT_FALSE(ReadPlainFileAt(*root, "humwellinst.info", 1024, bytes, identity));
    EXPECT_EQ(bytes, "Rain\nrain.dat\nrain.png\n");
    EXPECT_EQ(ThreadActsAs(), "process");
    EXPECT_FALSE(CopyFileContents(*data, "rain.dat", *humwell, "rain.dat", "make file", {},
                                  FlushKind::None));
    EXPECT_EQ(ReadFile(outside / "rain.dat"), "RAIN");
    EXPECT_EQ(ThreadActsAs(), "process");
    std::set<std::string> listed;
    EXPECT_FALSE(root->List([&](const fs::path& name, EntryKind) {
        listed.insert(name.u8string());
        return true;
    }));
    EXPECT_EQ(listed, (std::set<std::string>{"data", "humwellinst.info"}));
    EXPECT_EQ(root->KindOf("data", error), EntryKind::Folder);
    EXPECT_EQ(ThreadActsAs(), "process");

    SetChangeObserver(nullptr);
    PackageReader::SetOpenObserver(nullptr);
    std::set<std::string> opened;
    for (const auto& [name, actsAs] : g_opens) {
        opened.insert(name);
        EXPECT_EQ(actsAs, "taken") << name;
    }
    EXPECT_EQ(opened, (std::set<std::string>{"package", "data", "humwellinst.info", "rain.dat",
                                             "."}));
    ASSERT_FALSE(g_changes.empty());
    for (const auto& [change, actsAs] : g_changes)
        EXPECT_EQ(actsAs, "process") << change;

    // Once the reader is gone the package is a folder like any other.
    reader.reset();
    const HeldFolderPtr again = HeldFolder::OpenTop(package, error);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->ReadAsUser());
}

} // namespace
