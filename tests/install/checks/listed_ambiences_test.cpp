/*
 * Runs InstallAmbience on a made-up package and Humwell folder and checks when it refuses because
 * something is in the way. Two tables of cases drive the two tests: each case gets a new
 * InstallFixture, its prepare step puts the obstacle there, and a snapshot taken after that shows
 * whether the install touched Humwell's folder. Unless a case rewrites it, the fixture's package
 * is "Rain" with rain.dat and rain.png, so the obstacles are built around those names. A refusal
 * must show in the outcome and its message, with nothing logged.
 */
#include "install/checks/listed_ambiences.h"

#include <functional>

#include <gtest/gtest.h>

#include "install/install_ambience.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// Another ambience installed already, as an earlier install leaves it: its
// line in the list, its data file, image and audio folder.
void AddListed(InstallFixture& f, const std::string& name, const std::string& dataFile,
               const std::string& image)
{
    // The new entry goes after what the list holds already, so that text has to be empty or end in
    // a line break, or two entries would run together. With "Storm", "rain.dat" and "storm.png"
    // the line added is Storm:rain.dat; the image appears nowhere in the list.
    const std::string list = ReadFile(f.humwell / "data" / "descriptor.lst");
    f.WriteDescriptorList(list + name + ":" + dataFile + "\r\n");
    WriteFile(f.humwell / "data" / dataFile, name + "'s data");
    WriteFile(f.humwell / "images" / image, name + "'s image");
    // A name with a slash gives nested folders: Rain/Night puts own.wav into audio/Rain/Night.
    WriteFile(f.humwell / "audio" / name / "own.wav", name + "'s audio");
}

// The package as "Rain/Night", with files of its own.
void MakeNightPackage(InstallFixture& f)
{
    // The three lines are the ambience name, the data file and the image. The name is also the
    // path of the audio folder within the package, hence Rain/Night below.
    f.WriteDescription("Rain/Night\r\nnight.dat\r\nnight.png\r\n");
    WriteFile(f.package / "data" / "night.dat", "night");
    WriteFile(f.package / "images" / "night.png", "night image");
    WriteFile(f.package / "Rain" / "Night" / "owl.wav", "RIFF owl");
}

// Each case either installs or is refused before any change, with a
// message that names what is in the way.
TEST(ListedAmbiences, AnInstallTakesNothingFromTheOthers)
{
    const struct {
        const char* what;
        std::function<void(InstallFixture&)> prepare;
        const char* mentioned; // null: installs
    } cases[] = {
        {"another ambience's data file",
         [](InstallFixture& f) { AddListed(f, "Storm", "rain.dat", "storm.png"); },
         "\"Storm\""},
        {"another ambience's data file in another letter case",
         [](InstallFixture& f) { AddListed(f, "Storm", "RAIN.Dat", "storm.png"); },
         "\"Storm\""},
        {"another ambience's data file in a folder, by either separator",
         [](InstallFixture& f) {
             // On POSIX a backslash is an ordinary character, so AddListed makes one file called
             // sub\rain.dat directly in data, and the folder sub has to be made here. The entry
             // and the package's Sub/rain.dat differ in separator and letter case, yet must count
             // as the same data file.
             fs::create_directories(f.humwell / "data" / "sub");
             AddListed(f, "Storm", "sub\\rain.dat", "storm.png");
             f.WriteDescription("Rain\r\nSub/rain.dat\r\nrain.png\r\n");
             WriteFile(f.package / "data" / "Sub" / "rain.dat", "data");
         },
         "\"Storm\""},
        {"a listed ambience's name in another letter case",
         [](InstallFixture& f) { AddListed(f, "RAIN", "storm.dat", "storm.png"); }, "\"RAIN\""},
        {"a folder inside a listed ambience's",
         [](InstallFixture& f) {
             AddListed(f, "Rain", "rain.dat", "rain.png");
             MakeNightPackage(f);
         },
         "\"Rain\""},
        {"a folder inside a listed ambience's, in another letter case",
         [](InstallFixture& f) {
             // old.dat and old.png clash with nothing in the package, which leaves the folder rain
             // against Rain/Night as the reason to refuse.
             AddListed(f, "rain", "old.dat", "old.png");
             MakeNightPackage(f);
         },
         "\"rain\""},
        {"a folder that holds a listed ambience's",
         [](InstallFixture& f) {
             fs::create_directories(f.humwell / "audio" / "Rain");
             AddListed(f, "Rain/Night", "night.dat", "night.png");
         },
         "\"Rain/Night\""},
        {"an image named for another ambience's data file",
         [](InstallFixture& f) {
             // An entry names no image, so the tie is the shared stem: storm.dat goes with
             // images/storm.png, which AddListed creates here. The package brings a storm.png of
             // its own that would take its place.
             AddListed(f, "Storm", "storm.dat", "storm.png");
             f.WriteDescription("Rain\r\nrain.dat\r\nstorm.png\r\n");
             WriteFile(f.package / "images" / "storm.png", "image");
         },
         "\"Storm\""},
        {"a data file of Humwell's in another letter case",
         [](InstallFixture& f) { WriteFile(f.humwell / "data" / "Rain.DAT", "unlisted"); },
         "Rain.DAT"},
        {"an image of Humwell's in another letter case",
         [](InstallFixture& f) { WriteFile(f.humwell / "images" / "RAIN.png", "unlisted"); },
         "RAIN.png"},
        {"an audio folder of Humwell's in another letter case",
         [](InstallFixture& f) { WriteFile(f.humwell / "audio" / "rAIN" / "a.wav", "unlisted"); },
         "rAIN"},
        {"a folder on the audio folder's way in another letter case",
         [](InstallFixture& f) {
             MakeNightPackage(f);
             // Rain is made in the package's own letter case, so the way down audio/Rain/Night
             // first differs at NIGHT, and that is the name the message must give.
             fs::create_directories(f.humwell / "audio" / "Rain");
             fs::create_directories(f.humwell / "audio" / "Rain" / "NIGHT");
         },
         "NIGHT"},
        // What is not another's installs as before.
        {"a listed ambience whose name begins like this one's",
         [](InstallFixture& f) { AddListed(f, "Rainy", "rainy.dat", "rainy.png"); }, nullptr},
        {"an image named for another ambience's data file, not there",
         [](InstallFixture& f) {
             // The same Storm entry and package image as in the refused case above, but without
             // AddListed no images/storm.png is made, so there is no image to lose.
             f.WriteDescriptorList("Storm:storm.dat\r\n");
             f.WriteDescription("Rain\r\nrain.dat\r\nstorm.png\r\n");
             WriteFile(f.package / "images" / "storm.png", "image");
         },
         nullptr},
        {"the ambience's own line, data file and image",
         [](InstallFixture& f) { AddListed(f, "Rain", "rain.dat", "rain.png"); }, nullptr},
        {"a line that is no entry",
         [](InstallFixture& f) { f.WriteDescriptorList("rain.dat\r\n\r\nWind:wind.dat\r\n"); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        c.prepare(f);
        // Taken after prepare, so the obstacle itself is part of the state that a refusal must
        // keep.
        const TreeSnapshot humwell = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        if (!c.mentioned) {
            EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
            // An install changes the folder, so the comparison below holds for refusals only.
            continue;
        }
        EXPECT_EQ(outcome.result, Result::Refused) << log.All();
        EXPECT_TRUE(outcome.message.Contains(c.mentioned)) << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_TRUE(log.All().empty()) << log.All();
    }
}

// Entries of another kind where the package has its own are seen before
// the copy, and told in words rather than as the system's error.
TEST(ListedAmbiences, AnEntryInTheWayIsToldBeforeAnyChange)
{
    const struct {
        const char* what;
        std::function<void(InstallFixture&)> prepare;
        const char* mentioned;
    } cases[] = {
        {"a file where the package has a folder",
         [](InstallFixture& f) { WriteFile(f.humwell / "audio" / "Rain" / "far", "a file"); },
         "far"},
        {"a folder where the package has a file",
         [](InstallFixture& f) {
             // Every part of the path becomes a folder, thunder.wav included, where the package
             // has a file of that name.
             fs::create_directories(f.humwell / "audio" / "Rain" / "far" / "thunder.wav");
         },
         "thunder.wav"},
        {"a folder at the data file's name",
         [](InstallFixture& f) { fs::create_directories(f.humwell / "data" / "rain.dat"); },
         "rain.dat"},
        {"a folder at the image's name",
         [](InstallFixture& f) { fs::create_directories(f.humwell / "images" / "rain.png"); },
         "rain.png"},
#ifndef _WIN32 // wine makes no symbolic links
        {"a package data file that is a link",
         [](InstallFixture& f) {
             // The link's target is relative to the link's own folder, so it leads to the renamed
             // file and the data can still be read through it. The refusal therefore rests on the
             // entry being a link, not on a missing file.
             fs::rename(f.package / "data" / "rain.dat", f.package / "data" / "real.dat");
             fs::create_symlink("real.dat", f.package / "data" / "rain.dat");
         },
         "is a link"},
        {"a package image that is a link",
         [](InstallFixture& f) {
             fs::rename(f.package / "images" / "rain.png", f.package / "images" / "real.png");
             fs::create_symlink("real.png", f.package / "images" / "rain.png");
         },
         "is a link"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        c.prepare(f);
        const TreeSnapshot humwell = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused) << log.All();
        EXPECT_TRUE(outcome.message.Contains(c.mentioned)) << outcome.message;
        // A substring search that minds letter case: "error" anywhere in the message fails the
        // case, even within a longer word.
        EXPECT_FALSE(outcome.message.Contains("error")) << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_TRUE(log.All().empty()) << log.All();
    }
}

} // namespace
