// The package is read as Humwell's folder is held: its root is the user's
// choice (a link there is followed), and below it nothing is read through a
// link, waited on, or read past the size the room check measured. As root,
// the package is handed over by another user (`nobody`, uid 65534, through
// setpriv), who may change it at any moment.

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

// A folder of root's that no one else may read, holding files under the
// names the package uses, and a package beside it.
struct PrivateFolderBeside {
    InstallFixture f;
    fs::path secret = f.root / "root-only";

    PrivateFolderBeside()
    {
        for (const char* name : {"rain.dat", "rain.png", "drops.wav"})
            WriteFile(secret / name, std::string("root's secret ") + name);
#ifndef _WIN32
        fs::permissions(secret, fs::perms(0700));
        fs::permissions(f.root.path(), fs::perms(0755));
#endif
    }
};

#ifndef _WIN32
bool CanRunAsOtherUser()
{
    return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
}

// Runs the shell command `command` as the other user; false if it failed.
bool AsOtherUser(const std::string& command)
{
    const std::string line =
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + ShellQuoted(command);
    return std::system(line.c_str()) == 0;
}

// The package handed over: the other user's, all of it.
void HandOver(const fs::path& package)
{
    const std::string line = "chown -R 65534:65534 " + ShellQuoted(package);
    ASSERT_EQ(std::system(line.c_str()), 0);
}

// Moves `folder` aside and puts a link to `target` at its name, as the
// package's owner: the other user where this runs as root.
bool SwapForLink(const fs::path& folder, const fs::path& target)
{
    const std::string command = "mv " + ShellQuoted(folder) + " "
        + ShellQuoted(folder.string() + "-moved") + " && ln -s " + ShellQuoted(target) + " "
        + ShellQuoted(folder);
    if (CanRunAsOtherUser())
        return AsOtherUser(command);
    return std::system(command.c_str()) == 0;
}
#else
bool SwapForLink(const fs::path& folder, const fs::path& target)
{
    fs::rename(folder, fs::path(folder.wstring() + L"-moved"));
    return MakeFolderLink(folder, target);
}
#endif

// Everything in Humwell's folder that holds one of root's secrets.
bool SecretIn(const fs::path& humwell)
{
    for (const auto& [path, entry] : Snapshot(humwell)) {
        if (entry.content.find("root's secret") != std::string::npos)
            return true;
    }
    return false;
}

// The folder of the package that another user made a link to root's folder.
struct LinkCase {
    const char* name;
    const char* folder; // in the package
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class PackageFolderLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PackageFolderLink, RefusesTheInstallBeforeAnyChangeNamingTheLink)
{
    PrivateFolderBeside p;
#ifndef _WIN32
    if (CanRunAsOtherUser())
        HandOver(p.f.package);
#endif
    const fs::path link = p.f.package / GetParam().folder;
    if (!SwapForLink(link, p.secret))
        GTEST_SKIP() << "no link to a folder can be made here";
    const TreeSnapshot humwell = Snapshot(p.f.humwell);
    LogCapture quiet;
    const InstallOutcome outcome = InstallAmbience(p.f.package, p.f.humwell);
    EXPECT_EQ(outcome.result, Result::Refused) << quiet.All();
    EXPECT_NE(outcome.message.find(DisplayName(link)), wxString::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("is a link"), wxString::npos) << outcome.message;
    EXPECT_EQ(Snapshot(p.f.humwell), humwell);
    EXPECT_FALSE(SecretIn(p.f.humwell));
    // The window's check says so too, before the user clicks Install.
    PackageDescription description;
    EXPECT_EQ(QuickCheckInstall(p.f.package, p.f.humwell, description).Message(), outcome.message);
}

INSTANTIATE_TEST_SUITE_P(, PackageFolderLink,
                         ::testing::Values(LinkCase{"Data", "data"},
                                           LinkCase{"Images", "images"},
                                           LinkCase{"AmbienceFolder", "Rain"}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             return info.param.name;
                         });

// The package's folder itself is the user's choice: a link there is
// followed, as it always was.
TEST(PackageRootLink, IsFollowed)
{
    InstallFixture f;
    const fs::path link = f.root / "package-link";
    if (!MakeFolderLink(link, f.package))
        GTEST_SKIP() << "no link to a folder can be made here";
    LogCapture quiet;
    const InstallOutcome outcome = InstallAmbience(link, f.humwell);
    EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << quiet.All();
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
}

#ifndef _WIN32

// What the other user does to the package once the checks are done, at the
// install's first change, before anything is copied.
enum class Swap {
    DataFolderForALink,    // data/ for a link to root's folder
    AmbienceFolderForALink, // Rain/ for a link to root's folder
    FileForASparseGiant,   // Rain/drops.wav for a far larger sparse file
    FileGrown,             // Rain/drops.wav grown in place
    DataFileGrown,         // data/rain.dat grown in place
    ImageForAnother,       // images/rain.png for another file of its size
};

struct SwapCase {
    const char* name;
    Swap swap;
    const char* named; // the file or folder the failure names
};

void PrintTo(const SwapCase& c, std::ostream* out)
{
    *out << c.name;
}

PrivateFolderBeside* g_package = nullptr;
Swap g_swap;
bool g_swapped = false;
bool g_applied = false;

std::string SwapCommand(const fs::path& package, const fs::path& secret, Swap swap)
{
    const auto linkAt = [&](const fs::path& folder) {
        return "mv " + ShellQuoted(folder) + " " + ShellQuoted(folder.string() + "-moved")
            + " && ln -s " + ShellQuoted(secret) + " " + ShellQuoted(folder);
    };
    const fs::path drops = package / "Rain" / "drops.wav";
    switch (swap) {
    case Swap::DataFolderForALink: return linkAt(package / "data");
    case Swap::AmbienceFolderForALink: return linkAt(package / "Rain");
    case Swap::FileForASparseGiant:
        // A new file at the name, 64 MiB long and holding nothing: a copy
        // would write every byte of it.
        return "truncate -s 64M " + ShellQuoted(drops.string() + ".new") + " && mv "
            + ShellQuoted(drops.string() + ".new") + " " + ShellQuoted(drops);
    case Swap::FileGrown: return "printf 'more bytes' >> " + ShellQuoted(drops);
    case Swap::DataFileGrown:
        return "printf 'more=1\\n' >> " + ShellQuoted(package / "data" / "rain.dat");
    case Swap::ImageForAnother: {
        const fs::path image = package / "images" / "rain.png";
        return "printf 'other png!' > " + ShellQuoted(image.string() + ".new") + " && mv "
            + ShellQuoted(image.string() + ".new") + " " + ShellQuoted(image);
    }
    }
    return "false";
}

std::error_code SwapAtFirstChange(const char*)
{
    if (g_package && !g_swapped) {
        g_swapped = true;
        const std::string command = SwapCommand(g_package->f.package, g_package->secret, g_swap);
        g_applied = CanRunAsOtherUser() ? AsOtherUser(command)
                                        : std::system(command.c_str()) == 0;
    }
    return {};
}

class PackageChangedAfterItsChecks : public ::testing::TestWithParam<SwapCase> {};

TEST_P(PackageChangedAfterItsChecks, FailsTheInstallBeforeItsCopyIsUndoneAndNamed)
{
    const SwapCase& c = GetParam();
    PrivateFolderBeside p;
    // The image keeps its size: only another file at its name tells it.
    WriteFile(p.f.package / "images" / "rain.png", "a png here");
    if (CanRunAsOtherUser())
        HandOver(p.f.package);
    const TreeSnapshot humwell = Snapshot(p.f.humwell);
    g_package = &p;
    g_swap = c.swap;
    g_swapped = g_applied = false;
    SetChangeObserver(SwapAtFirstChange);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(p.f.package, p.f.humwell);
    SetChangeObserver(nullptr);
    g_package = nullptr;
    ASSERT_TRUE(g_swapped);
    ASSERT_TRUE(g_applied);
    EXPECT_EQ(outcome.result, Result::Failed) << log.All();
    EXPECT_TRUE(outcome.humwellUnchanged);
    EXPECT_EQ(Snapshot(p.f.humwell), humwell);
    EXPECT_FALSE(SecretIn(p.f.humwell));
    const wxString errors = log.All();
    EXPECT_TRUE(errors.Contains(c.named)) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    , PackageChangedAfterItsChecks,
    ::testing::Values(
        SwapCase{"DataFolderForALink", Swap::DataFolderForALink, "rain.dat"},
        SwapCase{"AmbienceFolderForALink", Swap::AmbienceFolderForALink, "Rain"},
        SwapCase{"FileForASparseGiant", Swap::FileForASparseGiant,
                 "drops.wav' changed while it was being copied"},
        SwapCase{"FileGrown", Swap::FileGrown, "drops.wav' changed while it was being copied"},
        SwapCase{"DataFileGrown", Swap::DataFileGrown, "rain.dat' changed while it was being copied"},
        SwapCase{"ImageForAnother", Swap::ImageForAnother, "rain.png' changed while it was being copied"}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

// What the other user leaves at a name of the package: none of it is waited
// on or read through.
struct EntryCase {
    const char* name;
    const char* at; // in the package
    bool fifo;      // a FIFO; otherwise a link to root's file
    Result result;
    const char* told; // in the message or the log
};

void PrintTo(const EntryCase& c, std::ostream* out)
{
    *out << c.name;
}

class PackageEntryOfAnotherKind : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PackageEntryOfAnotherKind, IsNeitherWaitedOnNorReadThrough)
{
    const EntryCase& c = GetParam();
    PrivateFolderBeside p;
    const fs::path at = p.f.package / c.at;
    fs::remove(at);
    if (c.fifo)
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
    else
        fs::create_symlink(p.secret / "rain.dat", at);
    if (CanRunAsOtherUser())
        HandOver(p.f.package);
    const TreeSnapshot humwell = Snapshot(p.f.humwell);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(p.f.package, p.f.humwell);
    EXPECT_EQ(outcome.result, c.result) << outcome.message << log.All();
    EXPECT_EQ(Snapshot(p.f.humwell), humwell);
    EXPECT_FALSE(SecretIn(p.f.humwell));
    const wxString told = outcome.message + log.All();
    EXPECT_TRUE(told.Contains(DisplayName(at))) << told;
    EXPECT_TRUE(told.Contains(c.told)) << told;
}

INSTANTIATE_TEST_SUITE_P(
    , PackageEntryOfAnotherKind,
    ::testing::Values(
        EntryCase{"FifoAtTheDescription", "humwellinst.info", true, Result::Refused, "FIFO"},
        EntryCase{"LinkAtTheDescription", "humwellinst.info", false, Result::Refused, "link"},
        EntryCase{"FifoAtTheDataFile", "data/rain.dat", true, Result::Refused, "no data file"},
        EntryCase{"LinkAtTheDataFile", "data/rain.dat", false, Result::Refused, "link"},
        EntryCase{"FifoAtTheImage", "images/rain.png", true, Result::Refused, "no image file"},
        EntryCase{"FifoInTheAudioTree", "Rain/drops.wav", true, Result::Failed,
                  "not a regular file"}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// A link inside the audio tree is copied as a link, as it always was: never
// followed, also when it leads to root's folder.
TEST(PackageAudioLink, IsCopiedAsALink)
{
    PrivateFolderBeside p;
    fs::create_symlink(p.secret / "drops.wav", p.f.package / "Rain" / "elsewhere.wav");
    if (CanRunAsOtherUser())
        HandOver(p.f.package);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(p.f.package, p.f.humwell);
    EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    const fs::path copied = p.f.humwell / "audio" / "Rain" / "elsewhere.wav";
    EXPECT_TRUE(fs::is_symlink(copied));
    EXPECT_EQ(fs::read_symlink(copied), p.secret / "drops.wav");
}

#endif

} // namespace
