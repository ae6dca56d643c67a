// A journal says only what the installer writes: a whole, well-checked
// record that names anything but the killed install's targets, with the
// real identity of what is there, makes the journal untrusted, and the
// mending changes nothing. What the install did put in place goes.

#include "install/commit/killed_install_recovery.h"

#include <gtest/gtest.h>

#include "install/commit/install_journal.h"
#include "install/format/temporary_names.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

const char kId[] = "0123456789abcdef";

// Humwell with the ambiences Wind and Rain, where an install of Rain was
// killed: the journal it would have left, its entry `entry` (new, or a
// replacement) recorded with the identity that entry has now, its targets
// `targets`.
void WriteKilledJournal(const fs::path& humwell, const InstallTargets& targets,
                        const fs::path& entry, bool replaces, bool provable = true)
{
    InstallJournal journal;
    ASSERT_FALSE(journal.Begin(humwell, kId, targets, {humwell / "data", humwell / "audio"},
                               {targets.audioFolder}));
    FileIdentity identity;
    ASSERT_FALSE(IdentityOf(entry, identity));
    if (!provable) {
        // As on a file system that gives no birth time nor generation.
        const FileIdentity numbers = identity;
        identity = {};
        identity.volume = numbers.volume;
        identity.file = numbers.file;
        identity.fileHigh = numbers.fileHigh;
    }
    ASSERT_FALSE(journal.RecordEntry(0, entry, identity, replaces));
    ASSERT_FALSE(journal.Flush());
}

void MakeHumwell(const fs::path& humwell)
{
    WriteFile(humwell / "data" / "descriptor.lst", "Wind:wind.dat\r\nRain:rain.dat\r\n");
    WriteFile(humwell / "data" / "wind.dat", "wind");
    WriteFile(humwell / "images" / "wind.png", "wind");
    WriteFile(humwell / "audio" / "Wind" / "a.wav", "wind");
}

InstallTargets RainTargets(const fs::path& humwell)
{
    return {humwell / "data" / "rain.dat", humwell / "images" / "rain.png",
            humwell / "audio" / "Rain"};
}

TEST(JournalTrust, ARecordOfWhatTheInstallDoesNotPutInPlaceChangesNothing)
{
    const auto rain = RainTargets;
    const struct {
        const char* what;
        const char* entry;
        bool replaces;
        bool listAsDataFile;
    } cases[] = {
        {"the list as a new entry", "data/descriptor.lst", false, false},
        {"the audio folder itself", "audio", false, false},
        {"the audio folder itself as replaced", "audio", true, false},
        {"another ambience's folder", "audio/Wind", false, false},
        {"another ambience's data file", "data/wind.dat", false, false},
        {"the list as the data file", "data/descriptor.lst", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        MakeHumwell(humwell.path());
        InstallTargets targets = rain(humwell.path());
        if (c.listAsDataFile)
            targets.dataFile = humwell / "data" / "descriptor.lst";
        WriteKilledJournal(humwell.path(), targets, humwell / c.entry, c.replaces);
        const TreeSnapshot before = Snapshot(humwell.path());

        LogCapture log;
        const MendResult mended = MendKilledInstall(humwell.path());
        EXPECT_EQ(mended.outcome, MendOutcome::Untrusted);
        EXPECT_TRUE(mended.refusal.Message().Contains(DisplayName(JournalPath(humwell.path()))))
            << mended.refusal.Message();
        EXPECT_EQ(Snapshot(humwell.path()), before);
    }

    // The same journal naming the install's own folder is acted on.
    TempDir humwell;
    MakeHumwell(humwell.path());
    WriteFile(humwell / "audio" / "Rain" / "r.wav", "rain");
    WriteKilledJournal(humwell.path(), rain(humwell.path()), humwell / "audio" / "Rain", false);
    LogCapture log;
    EXPECT_EQ(MendKilledInstall(humwell.path()).outcome, MendOutcome::Mended) << log.All();
    EXPECT_FALSE(fs::exists(humwell / "audio" / "Rain"));
    EXPECT_TRUE(fs::exists(humwell / "audio" / "Wind" / "a.wav"));
    EXPECT_FALSE(fs::exists(JournalPath(humwell.path())));
}

// What the mending cannot prove the killed install's own stays, logged,
// under a journal it trusts: the new content of a replaced file whose old
// version is no longer kept (the file may be the user's by now), and an
// entry whose recorded identity proves nothing, as one recorded on a file
// system without birth times or generations.
TEST(JournalTrust, WhatCannotBeProvedTheInstallsOwnStays)
{
    const struct {
        const char* what;
        const char* entry;
        bool replaces, provable;
    } cases[] = {
        {"a replacement whose old version is gone", "data/rain.dat", true, true},
        {"an entry whose identity proves nothing", "audio/Rain", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        MakeHumwell(humwell.path());
        WriteFile(humwell / "data" / "rain.dat", "rain");
        WriteFile(humwell / "audio" / "Rain" / "r.wav", "rain");
        WriteKilledJournal(humwell.path(), RainTargets(humwell.path()), humwell / c.entry,
                           c.replaces, c.provable);
        TreeSnapshot expected = Snapshot(humwell.path());
        expected.erase("data/.humwell-install-journal");

        LogCapture log;
        EXPECT_EQ(MendKilledInstall(humwell.path()).outcome, MendOutcome::Mended) << log.All();
        EXPECT_EQ(Snapshot(humwell.path()), expected);
        if (!c.provable) {
            EXPECT_TRUE(log.All().Contains(DisplayName(humwell / c.entry))) << log.All();
        }
    }
}

} // namespace
