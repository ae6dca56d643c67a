#include "install/install_ambience.h"

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

const char* ResultName(Result result)
{
    switch (result) {
    case Result::Installed: return "installed";
    case Result::Refused: return "refused";
    case Result::Failed: return "failed";
    case Result::Cancelled: return "cancelled";
    }
    return "?";
}

void ExpectInstalledFiles(const InstallFixture& f)
{
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
    EXPECT_EQ(ReadFile(f.humwell / "images" / "rain.png"),
              ReadFile(f.package / "images" / "rain.png"));
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
}

TEST(InstallAmbience, InstallsEveryPartAndListsTheAmbienceLast)
{
    InstallFixture f;
    f.WriteDescriptorList("\xEF\xBB\xBFWind:wind.dat\nSea:\xE9t\xE9.dat\r\nOld:old.dat");
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    ExpectInstalledFiles(f);
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
              "\xEF\xBB\xBFWind:wind.dat\nSea:\xE9t\xE9.dat\r\nOld:old.dat\r\nRain:rain.dat\r\n");
    EXPECT_TRUE(log.errors().empty()) << log.All();
    // Nothing but the package's own files arrived: no temporary names.
    EXPECT_EQ(PathsOf(Snapshot(f.humwell)),
              (std::vector<std::string>{"Humwell.exe", "audio", "audio/Rain", "audio/Rain/drops.wav",
                                        "audio/Rain/far", "audio/Rain/far/thunder.wav", "data",
                                        "data/descriptor.lst", "data/rain.dat", "images",
                                        "images/rain.png"}));
}

TEST(InstallAmbience, InstallingAgainReplacesTheFilesAndListsTheAmbienceOnce)
{
    InstallFixture f;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    WriteFile(f.package / "data" / "rain.dat", "layers=3, a longer version\n");
    WriteFile(f.package / "Rain" / "far" / "thunder.wav", "RIFF");
    WriteFile(f.package / "Rain" / "far" / "new.wav", "RIFF new");

    LogCapture log;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed) << log.All();
    ExpectInstalledFiles(f);
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"), "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_TRUE(log.errors().empty()) << log.All();
}

TEST(InstallAmbience, NamesArriveAsBytes)
{
    InstallFixture f;
    const std::string name = "R\xE9gen 100% -x";
    f.WriteDescription(name + "\n-r\xE9gen%s.dat\n \xFF.png\n");
    WriteFile(f.package / "data" / "-r\xE9gen%s.dat", "data");
    WriteFile(f.package / "images" / " \xFF.png", "image");
    WriteFile(f.package / name / "\xC3(.wav", "audio");
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    EXPECT_EQ(ReadFile(f.humwell / "data" / "-r\xE9gen%s.dat"), "data");
    EXPECT_EQ(ReadFile(f.humwell / "images" / " \xFF.png"), "image");
    EXPECT_EQ(ReadFile(f.humwell / "audio" / name / "\xC3(.wav"), "audio");
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\n" + name + ":-r\xE9gen%s.dat\r\n");
}

TEST(InstallAmbience, ReadsThePackageFromItsRootNotTheWorkingDirectory)
{
    InstallFixture f;
    TempDir elsewhere;
    WriteFile(elsewhere / "humwellinst.info", "Decoy\ndecoy.dat\ndecoy.png\n");
    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere.path());
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    fs::current_path(previous);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message;
    ExpectInstalledFiles(f);
}

TEST(InstallAmbience, KeepsTheDescriptorListsPermissions)
{
    InstallFixture f;
    fs::permissions(f.humwell / "data" / "descriptor.lst",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    EXPECT_EQ(fs::status(f.humwell / "data" / "descriptor.lst").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A refusal happens before the first change: neither folder changes, the
// message says what is wrong, and nothing is logged.
TEST(InstallAmbience, RefusesBeforeChangingAnything)
{
    const struct {
        const char* what;
        std::function<void(InstallFixture&)> prepare;
        const char* mentioned;
    } cases[] = {
        {"no description", [](InstallFixture& f) { fs::remove(f.package / "humwellinst.info"); },
         "humwellinst.info"},
        {"two lines", [](InstallFixture& f) { f.WriteDescription("Rain\nrain.dat\n"); }, "line 3"},
        {"escaping name",
         [](InstallFixture& f) { f.WriteDescription("../../Rain\nrain.dat\nrain.png\n"); },
         "\"..\""},
        {"no data file", [](InstallFixture& f) { fs::remove(f.package / "data" / "rain.dat"); },
         "data file"},
        {"no image file",
         [](InstallFixture& f) { fs::remove(f.package / "images" / "rain.png"); }, "image file"},
        {"data file is a folder",
         [](InstallFixture& f) {
             fs::remove(f.package / "data" / "rain.dat");
             fs::create_directories(f.package / "data" / "rain.dat");
         },
         "data file"},
        {"no audio folder", [](InstallFixture& f) { fs::remove_all(f.package / "Rain"); },
         "audio folder"},
        {"no descriptor list",
         [](InstallFixture& f) { fs::remove(f.humwell / "data" / "descriptor.lst"); },
         "descriptor.lst"},
        {"no images folder", [](InstallFixture& f) { fs::remove_all(f.humwell / "images"); },
         "images folder"},
        {"no audio folder in Humwell", [](InstallFixture& f) { fs::remove_all(f.humwell / "audio"); },
         "audio folder"},
        {"a file in the audio folder's place",
         [](InstallFixture& f) { WriteFile(f.humwell / "audio" / "Rain", "in the way"); },
         "in the way"},
        {"a subfolder missing in Humwell",
         [](InstallFixture& f) {
             f.WriteDescription("Rain\nsub/rain.dat\nrain.png\n");
             WriteFile(f.package / "data" / "sub" / "rain.dat", "data");
         },
         "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        c.prepare(f);
        const TreeSnapshot package = Snapshot(f.package), humwell = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused) << ResultName(outcome.result);
        EXPECT_TRUE(outcome.message.Contains(c.mentioned)) << outcome.message;
        EXPECT_EQ(Snapshot(f.package), package);
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_TRUE(log.All().empty()) << log.All();
    }
}

TEST(InstallAmbience, RefusesAnEmptyInstallLocation)
{
    InstallFixture f;
    const InstallOutcome outcome = InstallAmbience(f.package, fs::path());
    EXPECT_EQ(outcome.result, Result::Refused);
    EXPECT_TRUE(outcome.message.Contains("Browse")) << outcome.message;
}

// Runs an install in a child process whose files may not grow beyond
// `limit` bytes: a full disk, as far as the install can tell.
Result InstallWithFileSizeLimit(const InstallFixture& f, rlim_t limit)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        LogCapture quiet;
        ::_exit(static_cast<int>(InstallAmbience(f.package, f.humwell).result));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<Result>(WEXITSTATUS(status)) : Result::Failed;
}

TEST(InstallAmbience, AFullDiskLeavesHumwellExactlyAsItWas)
{
    const std::string big(256 * 1024, 'x');
    const struct {
        const char* what;
        bool installedBefore;
        const char* bigFile;
    } cases[] = {
        {"first install, audio file too big", false, "Rain/far/thunder.wav"},
        {"reinstall, audio file too big", true, "Rain/far/thunder.wav"},
        {"reinstall, data file too big", true, "data/rain.dat"},
        {"reinstall, descriptor list too big", true, nullptr},
        // Whichever of the two copying threads meets it, the failure undoes all.
        {"first install, one of many audio files too big", false, "Rain/many/d3/77.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        for (int i = 0; i < 150; ++i)
            WriteFile(f.package / "Rain" / "many" / ("d" + std::to_string(i % 4))
                          / (std::to_string(i) + ".wav"),
                      std::string(std::size_t(i) * 100, 'm'));
        if (c.installedBefore) {
            ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
            WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, second version");
            WriteFile(f.package / "Rain" / "extra" / "new.wav", "RIFF new");
        }
        if (c.bigFile)
            WriteFile(f.package / c.bigFile, big);
        else
            f.WriteDescriptorList("Wind:wind.dat\r\n" + big + "\r\n");
        const TreeSnapshot before = Snapshot(f.humwell);
        EXPECT_EQ(InstallWithFileSizeLimit(f, big.size() - 1), Result::Failed);
        EXPECT_EQ(Snapshot(f.humwell), before) << testing::PrintToString(PathsOf(Snapshot(f.humwell)));
    }
}

TEST(InstallAmbience, AFailedCopyIsReportedAndUndone)
{
    InstallFixture f;
    ASSERT_EQ(::mkfifo((f.package / "Rain" / "far" / "pipe").c_str(), 0644), 0);
    const TreeSnapshot before = Snapshot(f.humwell);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    EXPECT_EQ(outcome.result, Result::Failed);
    EXPECT_TRUE(outcome.humwellUnchanged);
    EXPECT_EQ(Snapshot(f.humwell), before);
    EXPECT_TRUE(log.All().Contains("pipe")) << log.All();
}

} // namespace
