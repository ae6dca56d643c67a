// Humwell's top folders as an install holds them: a link at one is
// followed only where no one but the user or root could have put it there.
// The other user is `nobody` (uid 65534), as root makes it.

#include "install/fs/humwell_tops.h"

#include <string>

#include <gtest/gtest.h>

#include "install/fs/own_file.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace test;

#ifndef _WIN32

constexpr uid_t kOtherUser = 65534;

// Each case: Humwell's folder's mode and owner, the owner of a link at
// `images` to a folder outside, and whether it is followed (or why not).
TEST(HumwellTops, ALinkAtATopFolderIsFollowedOnlyWhereNoOtherUserCouldHavePutIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the links and folders to another user";
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        TopLinkDistrust expected;
    } cases[] = {
        {"root's link in root's 0755 folder", 0755, 0, 0, TopLinkDistrust::None},
        {"root's link in root's 0700 folder", 0700, 0, 0, TopLinkDistrust::None},
        {"another user's link in root's 0755 folder", 0755, 0, kOtherUser,
         TopLinkDistrust::LinkOwner},
        {"another user's link in a 0777 folder", 0777, 0, kOtherUser, TopLinkDistrust::LinkOwner},
        {"root's link in a 0777 folder", 0777, 0, 0, TopLinkDistrust::FolderWritable},
        {"root's link in a sticky 1777 folder", 01777, 0, 0, TopLinkDistrust::FolderWritable},
        {"root's link in a group-writable 0775 folder", 0775, 0, 0,
         TopLinkDistrust::FolderWritable},
        {"root's link in another user's 0755 folder", 0755, kOtherUser, 0,
         TopLinkDistrust::FolderOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path humwell = dir / "humwell";
        fs::create_directories(humwell / "data");
        fs::create_directories(humwell / "audio");
        fs::create_directories(dir / "outside");
        ASSERT_TRUE(MakeFolderLink(humwell / "images", dir / "outside"));
        ASSERT_EQ(::lchown((humwell / "images").c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(humwell.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(humwell.c_str(), c.folderMode), 0);

        std::error_code error;
        const HeldFolderPtr folder = HeldFolder::OpenTop(humwell, error);
        ASSERT_TRUE(folder) << error.message();
        TopLinkDistrust distrust = TopLinkDistrust::None;
        const HeldFolderPtr images = HeldFolder::OpenTopIn(folder, "images", error, distrust);
        EXPECT_EQ(distrust, c.expected);
        EXPECT_EQ(images != nullptr, c.expected == TopLinkDistrust::None) << error.message();
        // The real folders beside it are held whatever the folder's mode.
        EXPECT_TRUE(HeldFolder::OpenTopIn(folder, "data", error, distrust)) << error.message();

        Problem refusal;
        const auto tops = HumwellTops::Open(humwell, refusal);
        EXPECT_EQ(static_cast<bool>(refusal), c.expected != TopLinkDistrust::None);
        if (refusal) {
            EXPECT_NE(refusal.Message().find(DisplayName(humwell / "images")), wxString::npos)
                << refusal.Message();
            EXPECT_NE(refusal.Message().find("link"), wxString::npos) << refusal.Message();
        } else {
            struct stat outside, held;
            ASSERT_EQ(::stat((dir / "outside").c_str(), &outside), 0);
            ASSERT_TRUE(tops->Top("images"));
            ASSERT_EQ(::fstat(static_cast<int>(tops->Top("images")->Handle()), &held), 0);
            EXPECT_EQ(held.st_ino, outside.st_ino);
            EXPECT_EQ(tops->Top("images")->Path(), humwell / "images");
        }
    }
}

// A top folder held stays the one held: swapped for another folder, or a
// link followed swapped for another link to elsewhere, it is no longer in
// place, and every path below it is reached through the one held.
TEST(HumwellTops, ATopFolderSwappedOnceHeldIsNotInPlaceAndPathsStillReachTheOneHeld)
{
    TempDir dir;
    const fs::path humwell = dir / "humwell";
    for (const char* top : {"data", "audio"})
        fs::create_directories(humwell / top);
    fs::create_directories(dir / "pictures");
    fs::create_directories(dir / "outside");
    ASSERT_TRUE(MakeFolderLink(humwell / "images", dir / "pictures"));
    fs::permissions(humwell, fs::perms(0755));
    Problem refusal;
    const auto tops = HumwellTops::Open(humwell, refusal);
    ASSERT_FALSE(refusal) << refusal.Message();
    const HumwellTops::InUse inUse(*tops);
    EXPECT_TRUE(tops->Top("data")->StillInPlace());
    EXPECT_TRUE(tops->Top("images")->StillInPlace());

    fs::rename(humwell / "data", dir / "data-moved");
    fs::create_directories(humwell / "data");
    fs::remove(humwell / "images");
    ASSERT_TRUE(MakeFolderLink(humwell / "images", dir / "outside"));
    EXPECT_FALSE(tops->Top("data")->StillInPlace());
    EXPECT_FALSE(tops->Top("images")->StillInPlace());

    // By path, through the folders held: the moved data folder and the
    // folder the first link led to, never the new ones.
    std::error_code error;
    const HeldFolderPtr data = HeldFolder::OpenTop(humwell / "data", error);
    ASSERT_TRUE(data) << error.message();
    ASSERT_FALSE(data->MakeFolder("make folder", "made"));
    EXPECT_TRUE(fs::is_directory(dir / "data-moved" / "made"));
    EXPECT_FALSE(fs::exists(humwell / "data" / "made"));
    ASSERT_FALSE(AppendOnlyFile().Create(humwell / "images" / "new.txt"));
    EXPECT_TRUE(fs::exists(dir / "pictures" / "new.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

#else

// Gives Everyone the right to make files and folders in `folder`, as a
// folder made at the root of a drive inherits for Authenticated Users.
bool LetEveryoneMakeEntriesIn(const fs::path& folder)
{
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &old, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    EXPLICIT_ACCESSW grant{};
    PACL updated = nullptr;
    bool done = ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    if (done) {
        grant.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
        grant.grfAccessMode = GRANT_ACCESS;
        grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
        done = ::SetEntriesInAclW(1, &grant, old, &updated) == ERROR_SUCCESS
            && ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION, nullptr, nullptr, updated,
                                       nullptr)
                == ERROR_SUCCESS;
    }
    if (updated)
        ::LocalFree(updated);
    ::LocalFree(descriptor);
    return done;
}

// A link (a reparse point; under wine a POSIX link, which wine follows
// itself, so that only Humwell's folder's rights can be judged) at a top
// folder is followed in a folder that only the user, the Administrators
// and SYSTEM may change, and refused once Everyone may make entries there.
TEST(HumwellTops, AReparsePointAtATopFolderIsFollowedOnlyWhereNoOneElseMayMakeEntries)
{
    TempDir dir;
    const fs::path humwell = dir / "humwell";
    fs::create_directories(humwell / "data");
    fs::create_directories(humwell / "audio");
    fs::create_directories(dir / "outside");
    ASSERT_TRUE(MakeFolderLink(humwell / "images", dir / "outside"));
    Problem refusal;
    std::shared_ptr<const HumwellTops> tops = HumwellTops::Open(humwell, refusal);
    ASSERT_FALSE(refusal) << refusal.Message();
    EXPECT_TRUE(tops->Top("images"));
    EXPECT_TRUE(tops->Top("images") && tops->Top("images")->StillInPlace());

    ASSERT_TRUE(LetEveryoneMakeEntriesIn(humwell));
    tops = HumwellTops::Open(humwell, refusal);
    EXPECT_TRUE(refusal);
    EXPECT_NE(refusal.Message().find(DisplayName(humwell / "images")), wxString::npos)
        << refusal.Message();
    EXPECT_NE(refusal.Message().find("other users"), wxString::npos) << refusal.Message();
    std::error_code error;
    TopLinkDistrust distrust = TopLinkDistrust::None;
    const HeldFolderPtr folder = HeldFolder::OpenTop(humwell, error);
    ASSERT_TRUE(folder) << error.message();
    EXPECT_FALSE(HeldFolder::OpenTopIn(folder, "images", error, distrust));
    EXPECT_EQ(distrust, TopLinkDistrust::FolderWritable);
    // A real folder beside it is held all the same.
    EXPECT_TRUE(HeldFolder::OpenTopIn(folder, "data", error, distrust)) << error.message();
}

#endif

} // namespace
