// A journal says only what the installer writes: a whole, well-checked
// record that names anything but the killed install's targets, with the
// real identity of what is there, makes the journal untrusted, and the
// mending changes nothing. What the install did put in place goes.

#include "install/killed_install_recovery.h"

#include <gtest/gtest.h>

#include "install/display_name.h"
#include "install/install_journal.h"
#include "install/temporary_names.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

const char kId[] = "0123456789abcdef";

// Humwell with the ambiences Wind and Rain, where an install of Rain was
// killed: the journal it would have left, its entry `entry` (new, or a
// replacement) recorded with the identity that entry has now, its targets
// `targets`.
void WriteKilledJournal(const fs::path& humwell, const InstallTargets& targets,
                        const fs::path& entry, bool replaces)
{
    InstallJournal journal;
    ASSERT_FALSE(journal.Begin(humwell, kId, targets, {humwell / "data", humwell / "audio"},
                               {targets.audioFolder}));
    FileIdentity identity;
    ASSERT_FALSE(IdentityOf(entry, identity));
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

TEST(JournalTrust, ARecordOfWhatTheInstallDoesNotPutInPlaceChangesNothing)
{
    const auto rain = [](const fs::path& humwell) {
        return InstallTargets{humwell / "data" / "rain.dat", humwell / "images" / "rain.png",
                              humwell / "audio" / "Rain"};
    };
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

        wxString refusal;
        LogCapture log;
        EXPECT_EQ(MendKilledInstall(humwell.path(), refusal), MendOutcome::Untrusted);
        EXPECT_TRUE(refusal.Contains(DisplayName(JournalPath(humwell.path())))) << refusal;
        EXPECT_EQ(Snapshot(humwell.path()), before);
    }

    // The same journal naming the install's own folder is acted on.
    TempDir humwell;
    MakeHumwell(humwell.path());
    WriteFile(humwell / "audio" / "Rain" / "r.wav", "rain");
    WriteKilledJournal(humwell.path(), rain(humwell.path()), humwell / "audio" / "Rain", false);
    wxString refusal;
    LogCapture log;
    EXPECT_EQ(MendKilledInstall(humwell.path(), refusal), MendOutcome::Mended) << log.All();
    EXPECT_FALSE(fs::exists(humwell / "audio" / "Rain"));
    EXPECT_TRUE(fs::exists(humwell / "audio" / "Wind" / "a.wav"));
    EXPECT_FALSE(fs::exists(JournalPath(humwell.path())));
}

} // namespace
