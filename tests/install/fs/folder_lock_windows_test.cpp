// The installers' lock on Windows: a named mutex that only this user, the
// administrators and the system can open, and that is never waited for when
// someone else made it first. Under wine, which runs every process as one
// user, "someone else" is a mutex made first with another owner.
#include "install/fs/folder_lock.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/file_io_error.h"
#include "install/install_ambience.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// A user that is not this process's.
constexpr wchar_t kOtherUser[] = L"S-1-5-21-1111111111-2222222222-3333333333-1001";

using LocalMemory = std::unique_ptr<void, decltype(&::LocalFree)>;

std::wstring TextOf(PSID sid)
{
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return L"?";
    const LocalMemory freed(text, &::LocalFree);
    return text;
}

std::wstring CurrentUserText()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> info(256);
    DWORD size = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, info.data(),
                                      static_cast<DWORD>(info.size()), &size));
    ::CloseHandle(token);
    return TextOf(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

// The mutex `name` made first as another process could make it, with the
// security descriptor `sddl`; null when the system would not.
HANDLE MakeFirst(const std::wstring& name, const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return nullptr;
    const LocalMemory freed(descriptor, &::LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    return ::CreateMutexW(&attributes, FALSE, name.c_str());
}

// Who the lock's DACL lets in, as SDDL SIDs, in its order.
std::vector<std::wstring> AdmittedBy(const std::wstring& name)
{
    const HANDLE mutex = ::OpenMutexW(READ_CONTROL, FALSE, name.c_str());
    EXPECT_NE(mutex, nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::CloseHandle(mutex);
    const LocalMemory freed(descriptor, &::LocalFree);
    std::vector<std::wstring> admitted;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        admitted.push_back(TextOf(const_cast<DWORD*>(&allowed->SidStart)));
    }
    return admitted;
}

// The lock works as a lock (another thread's install waits for it: the
// mutex is owned by a thread) and lets in this user, the administrators and
// the system alone.
TEST(FolderLockOnWindows, OnlyTheUserAdministratorsAndSystemAreLetIn)
{
    TempDir dir;
    fs::create_directories(dir / "data");
    std::wstring name;
    ASSERT_FALSE(FolderLockName(dir / "data", name));
    FolderLock first;
    bool acquired = false;
    ASSERT_FALSE(first.TryAcquire(dir / "data", acquired));
    ASSERT_TRUE(acquired);
    EXPECT_EQ(AdmittedBy(name), (std::vector<std::wstring>{CurrentUserText(), L"S-1-5-32-544",
                                                           L"S-1-5-18"}));
    const auto tryInAnotherThread = [&dir] {
        bool taken = true;
        std::error_code error;
        std::thread([&] {
            FolderLock second;
            error = second.TryAcquire(dir / "data", taken);
        }).join();
        EXPECT_FALSE(error) << error.message();
        return taken;
    };
    EXPECT_FALSE(tryInAnotherThread()) << "a second install did not wait";
}

// A mutex of the lock's name that someone else made first is never waited
// for: the install is refused in words, whether the maker let us in or not.
// One of this user's own (an installer of an earlier version, with the
// default security) is taken as ever.
TEST(FolderLockOnWindows, ALockMadeFirstByAnotherUserIsRefusedNotWaitedFor)
{
    const std::wstring other = kOtherUser;
    const struct {
        const char* what;
        std::wstring sddl; // empty: the default security
        bool refused;
    } cases[] = {
        {"another user's, open to all", L"O:" + other + L"D:(A;;GA;;;WD)", true},
        {"another user's, closed to us", L"O:" + other + L"D:P(A;;GA;;;" + other + L")", true},
        {"this user's, with the default security", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        std::wstring name;
        ASSERT_FALSE(FolderLockName(f.humwell / "data", name));
        HANDLE first = nullptr;
        if (c.sddl.empty()) {
            first = ::CreateMutexW(nullptr, FALSE, name.c_str());
        } else {
            first = MakeFirst(name, c.sddl);
            if (!first)
                GTEST_SKIP() << "this system makes no mutex owned by another user: "
                             << ::GetLastError();
        }
        ASSERT_NE(first, nullptr);
        const std::unique_ptr<void, decltype(&::CloseHandle)> closed(first, &::CloseHandle);

        FolderLock lock;
        bool acquired = false;
        const std::error_code error = lock.TryAcquire(f.humwell / "data", acquired);
        if (!c.refused) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_TRUE(acquired);
            continue;
        }
        EXPECT_EQ(error, FileIoError::LockOfAnotherUser) << error.message();
        EXPECT_FALSE(acquired);
        const TreeSnapshot before = Snapshot(f.humwell);
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
        EXPECT_TRUE(outcome.message.Contains(
            "another user of this computer holds the installer's lock for this folder"))
            << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), before);
    }
}

} // namespace
