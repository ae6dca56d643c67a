#include "install/checks/windows_limits.h"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "install/install_ambience.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

TEST(WindowsLimits, NamesWindowsCannotHoldAreTold)
{
    const struct {
        const char* name; // UTF-8
        const char* problem; // a part of the reason; none when Windows holds it
    } cases[] = {
        {"rain.wav", nullptr},
        {"console.wav", nullptr},
        {"com10.wav", nullptr},
        {"lpt.wav", nullptr},
        {"a.con", nullptr},
        {".rain", nullptr},
        {" rain", nullptr},
        {"Regen \xC3\xBC" "ber Paris.wav", nullptr},
        {"aux.wav", "device"},
        {"AUX", "device"},
        {"Con .txt", "device"},
        {"nul.tar.gz", "device"},
        {"com1.mp3", "device"},
        {"LPT9", "device"},
        {"com\xC2\xB9.wav", "device"},
        {"CONOUT$", "device"},
        {"rain.", "ends in a dot or a blank"},
        {"rain ", "ends in a dot or a blank"},
        {"rain. .", "ends in a dot or a blank"},
        {"a<b", "characters"},
        {"a>b", "characters"},
        {"a:b", "characters"},
        {"a\"b", "characters"},
        {"a|b", "characters"},
        {"a?b", "characters"},
        {"a*b", "characters"},
#ifndef _WIN32
        {"a\\b.wav", "characters"}, // one name on POSIX, two on Windows
#endif
        {"a\x01" "b", "control character"},
        {"tab\there", "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Problem problem = WindowsProblemWithName(fs::u8path(c.name));
        if (c.problem)
            EXPECT_TRUE(problem && problem.Message().Contains(c.problem)) << problem.Message();
        else
            EXPECT_FALSE(problem) << problem.Message();
    }
}

TEST(WindowsLimits, NamesAreComparedInLetterCaseAsWindowsComparesThem)
{
    const struct {
        const char* a;
        const char* b; // UTF-8
        bool same;
    } cases[] = {
        {"Rain.wav", "rain.WAV", true},
        {"Drops", "drops", true},
        {"\xC3\x84pfel", "\xC3\xA4PFEL", true},                 // Äpfel
        {"\xD0\x94\xD0\xBE\xD0\xB6\xD0\xB4\xD1\x8C", "\xD0\xB4\xD0\xBE\xD0\xB6\xD0\xB4\xD1\x8C",
         true},                                                  // Дождь, дождь
        {"\xCE\xA9", "\xCF\x89", true},                          // Ω, ω
        {"\xC7\x84", "\xC7\x86", true},                          // Ǆ, ǆ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},                  // full-width A, a
        // Windows' file systems fold UTF-16 code units, so nothing beyond
        // the BMP (Deseret capital and small long I).
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},
        {"rain.wav", "rain.wav.", false}, // the trailing dot is refused on its own
        {"rain", "rains", false},
        {"Stra\xC3\x9F" "e", "STRASSE", false},                  // no full folding
        {"\xC4\xB0", "i", false},                                // İ is no I
        {"a", "\xC3\xA0", false},                                // accents count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameNameOnWindows(fs::u8path(c.a), fs::u8path(c.b)), c.same);
        EXPECT_EQ(SameNameOnWindows(fs::u8path(c.b), fs::u8path(c.a)), c.same);
        if (!c.same) { // an order, for sorting names
            EXPECT_EQ(CompareNamesAsWindows(fs::u8path(c.a), fs::u8path(c.b)),
                      -CompareNamesAsWindows(fs::u8path(c.b), fs::u8path(c.a)));
        }
    }
}

TEST(WindowsLimits, APathIsAsLongAsItsUtf16CodeUnits)
{
    EXPECT_EQ(WindowsPathLength(fs::u8path("a/b")), 3u);
    EXPECT_EQ(WindowsPathLength(fs::u8path("\xC3\xA4\xE2\x82\xAC")), 2u);   // ä €
    EXPECT_EQ(WindowsPathLength(fs::u8path("\xF0\x9F\x8C\xA7.wav")), 6u); // a rain cloud: two
}

// A name that makes `folder / name` exactly `length` characters long.
fs::path NameReaching(const fs::path& folder, std::size_t length)
{
    const std::size_t used = WindowsPathLength(folder / "x") - 1;
    EXPECT_LT(used + 1, length);
    return std::string(length - used, 'n');
}

// The audio tree against Windows' lengths: the final paths, and the paths
// while installing, where a new ambience folder's tree is made inside a
// temporary name longer than the folder's own ("R").
TEST(WindowsLimits, PathsTooLongForWindowsAreRefusedNamingThem)
{
    TempDir root;
    const fs::path from = root / "from", audio = root / "humwell" / "audio";
    fs::create_directories(from);
    fs::create_directories(audio);
    const fs::path to = audio / "R";
    const fs::path data = root / "humwell" / "data" / "r.dat";

    // Reinstalled: the folder is there, so its files are staged beside
    // their place under a short temporary name.
    fs::create_directories(to);
    const fs::path longest = NameReaching(to, kWindowsLongestFilePath);
    WriteFile(from / longest, "x");
    EXPECT_FALSE(PathTooLongForWindows(from, to, {data}));
    WriteFile(to / longest, "old"); // replaced
    EXPECT_FALSE(PathTooLongForWindows(from, to, {data}));

    fs::remove_all(from);
    fs::create_directories(from);
    const fs::path tooLong = NameReaching(to, kWindowsLongestFilePath + 1);
    WriteFile(from / tooLong, "x");
    wxString problem = PathTooLongForWindows(from, to, {data}).Message();
    EXPECT_TRUE(problem.StartsWith("The path " + DisplayName(to / tooLong) + " would be 260 "
                                   "characters long, more than the 259 Windows allows for a file"))
        << problem;

    // New: the tree is made inside the folder's temporary name.
    fs::remove_all(from);
    fs::remove_all(to);
    fs::create_directories(from);
    const fs::path fits = NameReaching(to, kWindowsLongestFilePath - 10);
    WriteFile(from / fits, "x");
    problem = PathTooLongForWindows(from, to, {data}).Message();
    EXPECT_TRUE(problem.StartsWith("While it installs, the installer keeps what is new under a "
                                   "temporary name beside its place, and the path "))
        << problem;
    EXPECT_TRUE(problem.Contains(fits.string())) << problem;
    EXPECT_FALSE(problem.Contains(DisplayName(to / fits))) << problem;

    // A folder leaves room for an 8.3 name below it.
    fs::remove_all(from);
    fs::create_directories(to);
    const fs::path folder = NameReaching(to, kWindowsLongestFolderPath + 1);
    fs::create_directories(from / folder);
    problem = PathTooLongForWindows(from, to, {data}).Message();
    EXPECT_TRUE(problem.Contains("248 characters long, more than the 247 Windows allows for a "
                                 "folder"))
        << problem;

    // The data file and the image are checked as well.
    fs::remove_all(from);
    fs::create_directories(from);
    const fs::path longData = data.parent_path() / NameReaching(data.parent_path(), 270);
    problem = PathTooLongForWindows(from, to, {longData}).Message();
    EXPECT_TRUE(problem.Contains(DisplayName(longData) + " would be 270 characters")) << problem;
}

// Whether the folder lists the entry under its own name (Windows makes
// "aux.wav" the device, and "drip." a file "drip").
bool Listed(const fs::path& path)
{
    std::error_code error;
    for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() == path.filename())
            return true;
    }
    return false;
}

// Through the install's checks: refused before any change, the file named.
TEST(WindowsLimits, AnAudioTreeWindowsCannotHoldIsRefusedBeforeAnyChange)
{
    const struct {
        const char* what;
        std::vector<const char*> files; // below the audio folder, UTF-8
        const char* named;              // in the message
        const char* reason;
    } cases[] = {
        {"a device name", {"far/aux.wav"}, "aux.wav", "a name that Windows cannot hold: it names a device"},
        {"a trailing dot", {"drip."}, "drip.", "ends in a dot or a blank"},
        {"a wildcard", {"deep/er/what?.wav"}, "what?.wav", "characters"},
#ifndef _WIN32
        // Windows' file systems cannot hold both to begin with.
        {"two names in one letter case", {"far/Thunder.wav"}, "hunder.wav",
         "differ only in letter case"},
        {"two folders in one letter case", {"FAR/x.wav"}, "far", "differ only in letter case"},
        {"two names in one Unicode letter case", {"\xC3\x84pfel.wav", "\xC3\xA4pfel.wav"},
         "pfel.wav", "differ only in letter case"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        bool made = true;
        for (const char* file : c.files) {
            std::error_code error;
            const fs::path path = f.package / "Rain" / fs::u8path(file);
            fs::create_directories(path.parent_path(), error);
            made &= !error && std::ofstream(path).good() && Listed(path);
        }
        if (!made)
            continue; // a name this file system does not take (on Windows none of them)
        const TreeSnapshot before = Snapshot(f.root.path());
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
        EXPECT_TRUE(outcome.message.Contains(c.named)) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains(c.reason)) << outcome.message;
        EXPECT_EQ(Snapshot(f.root.path()), before);
    }
    // The same names in different folders are fine.
    InstallFixture f;
    WriteFile(f.package / "Rain" / "DROPS" / "drops.wav", "x");
    EXPECT_EQ(InstallAmbience(f.package, f.humwell).result, InstallOutcome::Result::Installed);
}

#ifndef _WIN32
TEST(WindowsLimits, DescriptionNamesWindowsCannotHoldAreRefusedOnEverySystem)
{
    const struct {
        const char* description;
        const char* named;
    } cases[] = {
        {"Rain.\nrain.dat\nrain.png\n", "\"Rain.\" as its ambience name"},
        {"Rain\nnul.dat\nrain.png\n", "\"nul.dat\" as its data file name"},
        {"Rain\nrain.dat\nimg/rain?.png\n", "\"img/rain?.png\" as its image file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        InstallFixture f;
        f.WriteDescription(c.description);
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
        EXPECT_TRUE(outcome.message.Contains(c.named)) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains("Windows cannot hold it")) << outcome.message;
    }
}
#endif

#ifdef _WIN32
// Through the install's checks on Windows (wine makes such paths all the
// same, so the package can be made here): refused before any change.
TEST(WindowsLimits, AnAudioFileTooDeepForWindowsIsRefusedBeforeAnyChange)
{
    InstallFixture f;
    const fs::path deep = fs::path(std::wstring(120, L'd')) / std::wstring(120, L'e') / L"rain.wav";
    WriteFile(f.package / "Rain" / deep, "RIFF");
    // The C runtime removes no path that long; Windows' own calls do, given
    // the \\?\ form.
    const struct RemovedAfterwards {
        fs::path file;
        ~RemovedAfterwards()
        {
            const std::wstring whole = L"\\\\?\\" + file.wstring();
            ::DeleteFileW(whole.c_str());
            ::RemoveDirectoryW(whole.substr(0, whole.rfind(L'\\')).c_str());
            ::RemoveDirectoryW(whole.substr(0, whole.rfind(L'\\', whole.rfind(L'\\') - 1)).c_str());
        }
    } removed{f.package / "Rain" / deep};
    // Only Humwell's folder: the C runtime lists no path that long.
    const TreeSnapshot before = Snapshot(f.humwell);
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
    // The folder that holds it is the first too long.
    EXPECT_TRUE(outcome.message.Contains(
        "The path " + DisplayName(f.humwell / "audio" / "Rain" / deep.parent_path()) + " would be"))
        << outcome.message;
    EXPECT_TRUE(outcome.message.Contains("more than the 247 Windows allows for a folder"))
        << outcome.message;
    EXPECT_EQ(Snapshot(f.humwell), before);
}

// On Windows "MORNIN~1" may be another name of "Morning Rain Forest": an
// ambience so named would be installed into that folder.
TEST(WindowsLimits, AnAmbienceNamedLikeAnotherFoldersShortNameIsRefused)
{
    InstallFixture f;
    const fs::path other = f.humwell / "audio" / "Morning Rain Forest";
    WriteFile(other / "birds.wav", "RIFF birds");
    std::wstring shortPath(32768, L'\0');
    shortPath.resize(::GetShortPathNameW(other.c_str(), shortPath.data(),
                                         static_cast<DWORD>(shortPath.size())));
    const fs::path alias = fs::path(shortPath).filename();
    ASSERT_FALSE(alias.empty());
    ASSERT_NE(alias, other.filename()) << "the file system gives no 8.3 names";
    f.WriteDescription(alias.string() + "\nrain.dat\nrain.png\n");
    fs::rename(f.package / "Rain", f.package / alias);
    const TreeSnapshot before = Snapshot(f.root.path());
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    EXPECT_EQ(outcome.result, InstallOutcome::Result::Refused);
    EXPECT_TRUE(outcome.message.Contains("Morning Rain Forest")) << outcome.message;
    EXPECT_TRUE(outcome.message.Contains("short 8.3 name")) << outcome.message;
    EXPECT_EQ(Snapshot(f.root.path()), before);
}
#endif

} // namespace
