#include "install/install_ambience.h"

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "install/fs/file_io.h"
#include "install/progress/install_progress.h"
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

// Everything in Humwell's folder once the fixture's package is installed:
// nothing but the package's own files, no temporary names.
std::vector<std::string> InstalledPaths()
{
    return {"Humwell.exe",         "audio",         "audio/Rain",
            "audio/Rain/drops.wav", "audio/Rain/far", "audio/Rain/far/thunder.wav",
            "data",                "data/descriptor.lst", "data/rain.dat",
            "images",              "images/rain.png"};
}

void ExpectInstalledFiles(const InstallFixture& f)
{
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
    EXPECT_EQ(ReadFile(f.humwell / "images" / "rain.png"),
              ReadFile(f.package / "images" / "rain.png"));
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
}

// An earlier install, and a package that has changed since.
void InstallThenChangeThePackage(const InstallFixture& f)
{
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, second version");
    WriteFile(f.package / "Rain" / "extra" / "new.wav", "RIFF new");
}

TEST(InstallAmbience, InstallsEveryPartAndListsTheAmbienceLast)
{
    InstallFixture f;
    f.WriteDescriptorList("\xEF\xBB\xBFWind:wind.dat\nSea:\xE9t\xE9.dat\r\nOld:old.dat");
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    // Humwell's folder has changed: it is not as it was.
    EXPECT_FALSE(outcome.humwellUnchanged);
    ExpectInstalledFiles(f);
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
              "\xEF\xBB\xBFWind:wind.dat\nSea:\xE9t\xE9.dat\r\nOld:old.dat\r\nRain:rain.dat\r\n");
    EXPECT_TRUE(log.errors().empty()) << log.All();
    EXPECT_EQ(PathsOf(Snapshot(f.humwell)), InstalledPaths());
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

// A new version of the ambience under another data file name: its line in
// the list takes the new name where it was, and the old data file, which
// no line names any more, stays (the install changes nothing it does not
// put in place).
TEST(InstallAmbience, InstallingAgainUnderANewDataFileReplacesTheAmbiencesLine)
{
    InstallFixture f;
    f.WriteDescriptorList("Wind:wind.dat\r\nRain:rain.dat\nSea:sea.dat");
    WriteFile(f.humwell / "data" / "rain.dat", "the first version");
    f.WriteDescription("Rain\r\nrain2.dat\r\nrain.png\r\n");
    WriteFile(f.package / "data" / "rain2.dat", "the second version");
    LogCapture log;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed) << log.All();
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
              "Wind:wind.dat\r\nRain:rain2.dat\nSea:sea.dat");
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain2.dat"), "the second version");
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), "the first version");
    EXPECT_TRUE(log.errors().empty()) << log.All();
}

#ifdef _WIN32
// On Windows a package's names are bytes of the system's ANSI code page, as
// the narrow programs that packages were made for read them, so that a
// package names the same files there as it always did. The list gets the
// description's own bytes. These tests run once in the Western European
// code page and once in the Japanese one, where the second byte of a
// character may be 0x5C, the byte of a backslash.
// The code page that the test run asked for, where it asked for one.
void ExpectTheRequestedCodePage()
{
    wxString requested;
    if (wxGetEnv("AMBIENCE_TEST_CODE_PAGE", &requested)) {
        EXPECT_EQ(wxString::Format("%u", ::GetACP()), requested);
    }
}

TEST(CodePage, NamesAreReadInTheSystemsCodePage)
{
    ExpectTheRequestedCodePage();
    struct Case {
        std::string bytes;
        std::wstring name;
    };
    std::vector<Case> cases;
    switch (::GetACP()) {
    case 1252:
        cases = {{"For\xEAt", L"For\u00EAt"}, {"R\xE9gen 100% -x", L"R\u00E9gen 100% -x"}};
        break;
    case 932:
        cases = {{"\x95\x5C", L"\u8868"}, {"\x83\x5C\x83\x93 rain", L"\u30BD\u30F3 rain"}};
        break;
    default:
        FAIL() << "no names for code page " << ::GetACP();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        InstallFixture f;
        f.WriteDescription(c.bytes + "\r\n" + c.bytes + ".dat\r\n" + c.bytes + ".png\r\n");
        const fs::path name = c.name;
        WriteFile(f.package / "data" / (c.name + L".dat"), "data");
        WriteFile(f.package / "images" / (c.name + L".png"), "image");
        WriteFile(f.package / name / "drops.wav", "audio");
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        EXPECT_EQ(ReadFile(f.humwell / "data" / (c.name + L".dat")), "data");
        EXPECT_EQ(ReadFile(f.humwell / "images" / (c.name + L".png")), "image");
        EXPECT_EQ(ReadFile(f.humwell / "audio" / name / "drops.wav"), "audio");
        EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
                  "Wind:wind.dat\r\n" + c.bytes + ":" + c.bytes + ".dat\r\n");
    }
}

TEST(CodePage, ANameThatIsNoTextInTheCodePageIsRefusedBeforeAnyChange)
{
    ExpectTheRequestedCodePage();
    if (::GetACP() == 1252)
        GTEST_SKIP() << "every byte is a character in code page 1252";
    // A lead byte without its second byte, at the end and before a blank.
    for (const std::string name : {"rain\x81", "\x95 rain"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        InstallFixture f;
        f.WriteDescription(name + "\r\nrain.dat\r\nrain.png\r\n");
        const TreeSnapshot package = Snapshot(f.package), humwell = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused) << ResultName(outcome.result);
        EXPECT_TRUE(outcome.message.Contains("code page")) << outcome.message;
        EXPECT_EQ(Snapshot(f.package), package);
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_TRUE(log.All().empty()) << log.All();
    }
}
#else
// Names on POSIX are bytes, whatever they would mean as text.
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

#endif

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

#ifndef _WIN32
// Windows files have no permission bits beyond the read-only attribute.
TEST(InstallAmbience, KeepsTheDescriptorListsPermissions)
{
    InstallFixture f;
    fs::permissions(f.humwell / "data" / "descriptor.lst",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    EXPECT_EQ(fs::status(f.humwell / "data" / "descriptor.lst").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

// A refusal happens before the first change: neither folder changes, the
// message says what is wrong, and nothing is logged.
TEST(InstallAmbience, RefusesBeforeChangingAnything)
{
    const struct {
        const char* what;
        std::function<void(InstallFixture&)> prepare;
        const char* mentioned;
        bool noInstallLocation = false; // as when none is stored or chosen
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
        {"no install location", [](InstallFixture&) {}, "No install location is set. Click Browse",
         true},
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
        {"a data file named like Humwell's list",
         [](InstallFixture& f) {
             f.WriteDescription("Rain\ndescriptor.lst\nrain.png\n");
             WriteFile(f.package / "data" / "descriptor.lst", "Evil:evil.dat\r\n");
         },
         "descriptor.lst"},
        {"a data file named like the list as Windows reads names",
         [](InstallFixture& f) {
             f.WriteDescription("Rain\nDescriptor.LST. .\nrain.png\n");
             WriteFile(f.package / "data" / "Descriptor.LST. .", "data");
         },
         "Descriptor.LST"},
#ifndef _WIN32 // wine makes no symbolic links
        {"a data file whose place in Humwell is a link to the list",
         [](InstallFixture& f) {
             f.WriteDescription("Rain\nalias.dat\nrain.png\n");
             WriteFile(f.package / "data" / "alias.dat", "data");
             fs::create_symlink("descriptor.lst", f.humwell / "data" / "alias.dat");
         },
         "list of ambiences"},
#endif
        {"an image named like the installer's journal",
         [](InstallFixture& f) {
             f.WriteDescription("Rain\nrain.dat\n.humwell-install-journal\n");
             WriteFile(f.package / "images" / ".humwell-install-journal", "image");
         },
         ".humwell-install-"},
        {"an audio file named like a temporary file, in another letter case",
         [](InstallFixture& f) {
             WriteFile(f.package / "Rain" / "far" / ".Humwell-Install-0123-new-1", "audio");
         },
         ".Humwell-Install-0123-new-1"},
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
        const InstallOutcome outcome =
            InstallAmbience(f.package, c.noInstallLocation ? fs::path() : f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused) << ResultName(outcome.result);
        EXPECT_TRUE(outcome.message.Contains(c.mentioned)) << outcome.message;
        EXPECT_EQ(Snapshot(f.package), package);
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_TRUE(log.All().empty()) << log.All();
    }
}

#ifdef _WIN32
// Windows has no file size limit to fake a full disk with, nor pipes in a
// folder; a file that another program holds open without sharing makes a
// copy or a replacement fail at the same places.
// Files copied from a CD keep their read-only attribute, and Windows'
// CopyFileExW gives it to the copies the install makes of them: installing
// again must still replace them and leave nothing of its own behind.
TEST(InstallAmbience, InstallingAgainReplacesReadOnlyFiles)
{
    InstallFixture f;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    for (const fs::path& file : {f.humwell / "data" / "rain.dat", f.humwell / "audio" / "Rain" / "drops.wav"})
        ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));

    LogCapture log;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed) << log.All();
    EXPECT_TRUE(log.All().empty()) << log.All();
    ExpectInstalledFiles(f);
    EXPECT_EQ(PathsOf(Snapshot(f.humwell)), InstalledPaths());
}

TEST(InstallAmbience, AFileHeldOpenElsewhereLeavesHumwellExactlyAsItWas)
{
    // A file of Humwell's that the install would replace is found held
    // before any change, and named (the program that holds it is this test,
    // which wine's Restart Manager cannot tell); anything else held fails
    // the install on its way, and is undone.
    const struct {
        const char* what;
        bool installedBefore;
        fs::path (*held)(const InstallFixture&);
        const char* refusal; // nullptr: the install fails
    } cases[] = {
        {"first install, an audio file cannot be read", false,
         [](const InstallFixture& f) { return f.package / "Rain" / "far" / "thunder.wav"; },
         nullptr},
        {"reinstall, an audio file cannot be read", true,
         [](const InstallFixture& f) { return f.package / "Rain" / "far" / "thunder.wav"; },
         nullptr},
        {"reinstall, Humwell's data file cannot be replaced", true,
         [](const InstallFixture& f) { return f.humwell / "data" / "rain.dat"; },
         " using 'data\\rain.dat'. Close "},
        {"reinstall, Humwell's audio file cannot be replaced", true,
         [](const InstallFixture& f) { return f.humwell / "audio" / "Rain" / "far" / "thunder.wav"; },
         " using 'audio\\Rain\\far\\thunder.wav'. Close "},
        {"the descriptor list cannot be read", false,
         [](const InstallFixture& f) { return f.humwell / "data" / "descriptor.lst"; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        if (c.installedBefore) {
            ASSERT_NO_FATAL_FAILURE(InstallThenChangeThePackage(f));
        }
        const TreeSnapshot before = Snapshot(f.humwell);
        LogCapture log;
        InstallOutcome outcome;
        {
            const HeldOpenFile held(c.held(f));
            ASSERT_TRUE(held.IsOpen());
            outcome = InstallAmbience(f.package, f.humwell);
        }
        if (c.refusal) {
            EXPECT_EQ(outcome.result, Result::Refused) << ResultName(outcome.result);
            EXPECT_TRUE(outcome.message.Contains(c.refusal)) << outcome.message;
            EXPECT_TRUE(outcome.message.EndsWith(" and click Install again.")) << outcome.message;
            EXPECT_TRUE(log.errors().empty()) << log.All();
        } else {
            EXPECT_EQ(outcome.result, Result::Failed) << ResultName(outcome.result);
            EXPECT_TRUE(outcome.humwellUnchanged);
            EXPECT_FALSE(log.errors().empty());
        }
        EXPECT_EQ(Snapshot(f.humwell), before) << testing::PrintToString(PathsOf(Snapshot(f.humwell)));
    }
}

// A Humwell started while the package was copied: it opens a file that the
// install replaces once the check before the copy is past, as the commit
// begins, as a running Humwell holds its files: others may read and write
// them, but not delete or rename them. The user is asked, and answers
// `answer`; for Retry the file is closed first.
class HumwellStartedDuringTheCopy : public InstallProgress {
public:
    HumwellStartedDuringTheCopy(fs::path file, FileInUseAnswer answer)
        : m_file(std::move(file)), m_answer(answer)
    {
    }
    void OnCommitStarted() override
    {
        m_held.reset(::CreateFileW(m_file.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_NE(m_held.get(), INVALID_HANDLE_VALUE);
    }
    FileInUseAnswer OnFileInUseAtCommit(const FileInUseAtCommit& inUse) override
    {
        asked.push_back(inUse);
        if (m_answer == FileInUseAnswer::Retry)
            m_held.reset();
        return m_answer;
    }
    void Close() { m_held.reset(); }
    std::vector<FileInUseAtCommit> asked;

private:
    fs::path m_file;
    FileInUseAnswer m_answer;
    std::unique_ptr<void, decltype(&::CloseHandle)> m_held{nullptr, &::CloseHandle};
};

// The commit meets such a file as the check before the copy would: the
// same words name it, and the user can close it and go on without losing
// the copy, or cancel; a receiver that cannot ask fails as before.
TEST(InstallAmbience, AFileOpenedAfterTheCopyIsPutToTheUserAtTheCommit)
{
    const struct {
        const char* what;
        const char* held; // in Humwell's folder
        FileInUseAnswer answer;
        Result result;
    } cases[] = {
        {"an audio file, Retry once it is closed", "audio\\Rain\\far\\thunder.wav",
         FileInUseAnswer::Retry, Result::Installed},
        {"the list, the commit point, Retry", "data\\descriptor.lst", FileInUseAnswer::Retry,
         Result::Installed},
        {"an audio file, Cancel", "audio\\Rain\\far\\thunder.wav", FileInUseAnswer::Cancel,
         Result::Cancelled},
        {"the data file, no one to ask", "data\\rain.dat", FileInUseAnswer::NotAsked,
         Result::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        ASSERT_NO_FATAL_FAILURE(InstallThenChangeThePackage(f));
        const TreeSnapshot before = Snapshot(f.humwell);
        LogCapture log;
        HumwellStartedDuringTheCopy humwell(f.humwell / fs::path(c.held), c.answer);
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, &humwell);
        humwell.Close();
        EXPECT_EQ(outcome.result, c.result) << ResultName(outcome.result) << log.All();
        ASSERT_EQ(humwell.asked.size(), 1u) << log.All();
        const FileInUseAtCommit& asked = humwell.asked.front();
        EXPECT_EQ(asked.file, f.humwell / fs::path(c.held));
        // The program's name where Restart Manager tells it (wine's does not).
        EXPECT_TRUE(asked.message.Contains(wxString(" using '") + c.held + "'. Close "))
            << asked.message;
        EXPECT_TRUE(asked.message.EndsWith(
            " and click Retry to finish the install, or Cancel to undo it and leave Humwell's "
            "folder as it was."))
            << asked.message;
        EXPECT_EQ(TemporaryNamesIn(f.humwell), std::vector<std::string>());
        if (c.result == Result::Installed) {
            EXPECT_TRUE(log.errors().empty()) << log.All();
            ExpectInstalledFiles(f);
            EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
                      "Wind:wind.dat\r\nRain:rain.dat\r\n");
            continue;
        }
        EXPECT_TRUE(outcome.humwellUnchanged);
        EXPECT_EQ(Snapshot(f.humwell), before)
            << testing::PrintToString(PathsOf(Snapshot(f.humwell)));
        // A cancel is the user's answer: no failure is logged for it.
        if (c.result == Result::Cancelled)
            EXPECT_TRUE(log.errors().empty()) << log.All();
        else
            EXPECT_TRUE(log.All().Contains("can't commit changes")) << log.All();
    }
}
#else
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
            ASSERT_NO_FATAL_FAILURE(InstallThenChangeThePackage(f));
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
#endif

// Someone else removes the list while the install runs: a new list would
// name the ambience alone, and would outlive an undoing of the install.
// The commit fails and undoes instead.
TEST(InstallAmbience, AListRemovedDuringTheInstallIsNotMadeAgain)
{
    class RemovesTheList : public InstallProgress {
    public:
        fs::path list;
        void OnCommitStarted() override { fs::remove(list); }
    } progress;
    InstallFixture f;
    progress.list = f.humwell / "data" / "descriptor.lst";
    TreeSnapshot expected = Snapshot(f.humwell);
    expected.erase("data/descriptor.lst");
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, &progress);
    EXPECT_EQ(outcome.result, Result::Failed) << ResultName(outcome.result);
    EXPECT_EQ(Snapshot(f.humwell), expected) << testing::PrintToString(PathsOf(Snapshot(f.humwell)));
}

// An earlier version of the package left a link in Humwell's folder where
// this one has a folder: the link is replaced (and would be put back by an
// undoing), never written through into the folder it leads to.
TEST(InstallAmbience, ALinkWhereThePackageHasAFolderIsReplacedNotWrittenThrough)
{
    InstallFixture f;
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    }
    const fs::path outside = f.root / "outside";
    WriteFile(outside / "thunder.wav", "not Humwell's");
    RemoveTree(f.humwell / "audio" / "Rain" / "far");
    if (!MakeFolderLink(f.humwell / "audio" / "Rain" / "far", outside))
        GTEST_SKIP() << "no folder links here";
    const TreeSnapshot outsideBefore = Snapshot(outside);
    LogCapture log;
    const Result result = InstallAmbience(f.package, f.humwell).result;
    EXPECT_EQ(Snapshot(outside), outsideBefore);
#ifdef _WIN32
    // Windows renames no link for certain (wine moves what it leads to):
    // the install fails there instead, and changes nothing.
    EXPECT_EQ(result, Result::Failed);
    EXPECT_TRUE(log.All().Contains("is a link")) << log.All();
    return;
#endif
    ASSERT_EQ(result, Result::Installed) << log.All();
    std::error_code error;
    EXPECT_FALSE(IsLink(f.humwell / "audio" / "Rain" / "far", error));
    ExpectInstalledFiles(f);
    EXPECT_EQ(TemporaryNamesIn(f.humwell), std::vector<std::string>());
}

// A journal this installer cannot trust (here one of the earlier form,
// whose records had no checks) is acted on in no way: the install is
// refused with a message that names it, and nothing changes.
TEST(InstallAmbience, AJournalItCannotTrustIsLeftAloneAndNamed)
{
    InstallFixture f;
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    }
    const fs::path journal = f.humwell / "data" / ".humwell-install-journal";
    using namespace std::string_literals;
    WriteFile(journal, "Ihumwell-install-journal 1 0123456789abcdef\0Maudio\0Mdata\0"s);
    const TreeSnapshot before = Snapshot(f.humwell);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.WriteSeaPackage(), f.humwell);
    EXPECT_EQ(outcome.result, Result::Refused) << ResultName(outcome.result) << log.All();
    EXPECT_TRUE(outcome.message.Contains(".humwell-install-journal")) << outcome.message;
    EXPECT_EQ(Snapshot(f.humwell), before) << testing::PrintToString(PathsOf(Snapshot(f.humwell)));
}

} // namespace
