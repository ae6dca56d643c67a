// Another local user who may write into Humwell's folder makes one of its
// top folders, data, images or audio, a link to a folder of root's, before
// a root's install or while it runs: nothing outside Humwell's folder
// changes. The other user is `nobody` (uid 65534) through setpriv.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/install_ambience.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace test;
using Result = InstallOutcome::Result;

#ifndef _WIN32

// Runs the shell command `command` as the other user; false if it failed.
bool AsOtherUser(const std::string& command)
{
    const std::string line =
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + ShellQuoted(command);
    return std::system(line.c_str()) == 0;
}

// The other user moves the top folder `top` aside and puts a link to
// `outside` at its name.
std::string SwapForLink(const fs::path& humwell, const std::string& top, const fs::path& outside)
{
    const fs::path at = humwell / top;
    return "mv " + ShellQuoted(at) + " " + ShellQuoted(humwell / (top + "-theirs")) + " && ln -s "
        + ShellQuoted(outside) + " " + ShellQuoted(at);
}

// A Humwell folder of root's that every user may write into (0777), in a
// folder every user may go through, and a folder of root's outside it
// that holds root's own file.
struct OpenHumwell {
    InstallFixture f;
    fs::path outside = f.root / "root-only";

    OpenHumwell()
    {
        fs::create_directories(outside);
        WriteFile(outside / "authorized_keys", "root's keys");
        fs::permissions(outside, fs::perms(0700));
        fs::permissions(f.root.path(), fs::perms(0755));
        fs::permissions(f.humwell, fs::perms(0777));
    }
};

bool CanRunAsOtherUser()
{
    return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
}

TEST(TopFolderLinks, ALinkAnotherUserPutAtATopFolderRefusesTheInstallBeforeAnyChange)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root and setpriv, to act as another user";
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        OpenHumwell h;
        ASSERT_TRUE(AsOtherUser(SwapForLink(h.f.humwell, top, h.outside)));
        const TreeSnapshot outside = Snapshot(h.outside);
        const TreeSnapshot humwell = Snapshot(h.f.humwell);
        LogCapture quiet;
        const InstallOutcome outcome = InstallAmbience(h.f.package, h.f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused);
        EXPECT_NE(outcome.message.find(DisplayName(h.f.humwell / top)), wxString::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find("another user"), wxString::npos) << outcome.message;
        EXPECT_EQ(Snapshot(h.outside), outside);
        EXPECT_EQ(Snapshot(h.f.humwell), humwell);
        // The window's check says so too, before the user clicks Install.
        PackageDescription description;
        EXPECT_EQ(QuickCheckInstall(h.f.package, h.f.humwell, description).Message(), outcome.message);
    }
}

// A link that only root could have put there, in a Humwell folder only
// root may write into, is followed as it always was: the user's own choice.
TEST(TopFolderLinks, ALinkOnlyTheUserCouldHavePutAtATopFolderIsFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, whose links in root's folder are trusted";
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        InstallFixture f;
        const fs::path elsewhere = f.root / (std::string(top) + "-elsewhere");
        fs::rename(f.humwell / top, elsewhere);
        ASSERT_TRUE(MakeFolderLink(f.humwell / top, elsewhere));
        fs::permissions(f.humwell, fs::perms(0755));
        LogCapture quiet;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << quiet.All();
        EXPECT_TRUE(fs::is_symlink(f.humwell / top));
        EXPECT_EQ(ReadFile(f.humwell / "images" / "rain.png"),
                  ReadFile(f.package / "images" / "rain.png"));
        EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
        EXPECT_NE(ReadFile(f.humwell / "data" / "descriptor.lst").find("Rain:rain.dat"),
                  std::string::npos);
    }
}

OpenHumwell* g_swapping = nullptr;
std::string g_swapTop;
bool g_swapped = false;

// Just before the install's first change, once its top folders are held
// and its lock taken, the other user swaps a top folder for a link.
std::error_code SwapTopBeforeFirstChange(const char*)
{
    if (g_swapping && !g_swapped) {
        g_swapped = true;
        if (!AsOtherUser(SwapForLink(g_swapping->f.humwell, g_swapTop, g_swapping->outside)))
            ADD_FAILURE() << "could not swap " << g_swapTop;
    }
    return {};
}

TEST(TopFolderLinks, ATopFolderSwappedForALinkOnceTheLockIsTakenChangesNothingOutside)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root and setpriv, to act as another user";
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        OpenHumwell h;
        const TreeSnapshot outside = Snapshot(h.outside);
        g_swapping = &h;
        g_swapTop = top;
        g_swapped = false;
        SetChangeObserver(SwapTopBeforeFirstChange);
        LogCapture quiet;
        const InstallOutcome outcome = InstallAmbience(h.f.package, h.f.humwell);
        SetChangeObserver(nullptr);
        g_swapping = nullptr;
        EXPECT_TRUE(g_swapped);
        // The top folder moved away fails the install, which is undone.
        EXPECT_NE(outcome.result, Result::Installed);
        EXPECT_EQ(Snapshot(h.outside), outside);
        EXPECT_TRUE(TemporaryNamesIn(h.outside).empty());
        EXPECT_TRUE(TemporaryNamesIn(h.f.humwell / (std::string(top) + "-theirs")).empty())
            << quiet.All();
    }
}

#endif

} // namespace
