// Which way the mending of a killed install goes, as install_committed.h
// rules: finished where the install had passed its commit point, undone
// otherwise. The killed install is a reinstall of the listed ambience Rain
// that had put its new data file and audio file in place, their old
// content kept; its journal is written as the installer writes one, of
// this version or of the one before commit points were marked.

#include "install/commit/install_committed.h"

#include <gtest/gtest.h>

#include "install/commit/install_journal.h"
#include "install/commit/killed_install_recovery.h"
#include "install/format/temporary_names.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

const char kId[] = "0123456789abcdef";
const char kList[] = "Wind:wind.dat\r\nRain:rain.dat\r\n";

// How the killed install left the list, its entry 2.
enum class List {
    NotStaged,      // the version before: a listed ambience's list is not staged
    Staged,         // its new content (the same bytes) under -new-2
    InPlace,        // renamed over the list, the old one kept under -old-2
};

struct KilledReinstall {
    List list;
    bool marked;    // the list's record marks it as the commit point
    bool committed; // the commit's record is there
    bool undoing;   // and undoing's after it
};

void WriteKilledReinstall(const fs::path& humwell, const KilledReinstall& killed)
{
    WriteFile(humwell / "data" / "descriptor.lst", kList);
    WriteFile(humwell / "data" / "wind.dat", "wind");
    WriteFile(humwell / "images" / "rain.png", "rain image");
    const fs::path data = humwell / "data", audio = humwell / "audio" / "Rain";
    WriteFile(KeptOldName(data, kId, 0), "old rain");
    WriteFile(data / "rain.dat", "new rain");
    WriteFile(KeptOldName(audio, kId, 1), "old a");
    WriteFile(audio / "a.wav", "new a");
    if (killed.list == List::Staged)
        WriteFile(NewContentName(data, kId, 2), kList);
    if (killed.list == List::InPlace) {
        fs::rename(data / "descriptor.lst", KeptOldName(data, kId, 2));
        WriteFile(data / "descriptor.lst", kList);
    }

    InstallJournal journal;
    ASSERT_FALSE(journal.Begin(humwell, kId,
                               {data / "rain.dat", humwell / "images" / "rain.png", audio},
                               {data, humwell / "images", humwell / "audio"}, {audio}));
    // Each with what it replaced, which the installer finds under the
    // kept name (KeptOldName) once the commit has moved it aside.
    const auto record = [&](unsigned n, const fs::path& made, const fs::path& target,
                            bool commitPoint) {
        FileIdentity identity, replaced;
        ASSERT_FALSE(IdentityOf(made, identity));
        const fs::path kept = KeptOldName(target.parent_path(), kId, n);
        const bool keptThere = fs::exists(kept);
        if (keptThere) {
            ASSERT_FALSE(IdentityOf(kept, replaced));
        }
        ASSERT_FALSE(journal.RecordEntry(n, target, identity, true, commitPoint,
                                         keptThere ? std::optional<FileIdentity>(replaced)
                                                   : std::nullopt));
    };
    record(0, data / "rain.dat", data / "rain.dat", false);
    record(1, audio / "a.wav", audio / "a.wav", false);
    if (killed.list != List::NotStaged) {
        const fs::path made = killed.list == List::Staged ? NewContentName(data, kId, 2)
                                                          : data / "descriptor.lst";
        record(2, made, data / "descriptor.lst", killed.marked);
    }
    ASSERT_FALSE(journal.Flush());
    if (killed.committed) {
        ASSERT_FALSE(journal.RecordCommitted());
    }
    if (killed.undoing) {
        ASSERT_FALSE(journal.RecordUndoing());
    }
}

TEST(InstallCommitted, TheMendingFinishesOnlyAnInstallPastItsCommitPoint)
{
    const struct {
        const char* what;
        KilledReinstall killed;
        bool finished;
    } cases[] = {
        // The version before, killed after its last rename (an audio file)
        // and before its commit's record: no commit point, so undone;
        // nothing is removed that was not proved the install's own, and
        // every replaced file gets its kept old content back.
        {"an earlier journal of a listed reinstall, every rename made", {List::NotStaged, false, false, false}, false},
        {"an earlier journal of a listed reinstall, its commit recorded", {List::NotStaged, false, true, false}, true},
        {"an earlier journal, the list last and in place", {List::InPlace, false, false, false}, true},
        {"an earlier journal, the list last and not in place", {List::Staged, false, false, false}, false},
        {"the commit point in place", {List::InPlace, true, false, false}, true},
        {"the commit point not in place", {List::Staged, true, false, false}, false},
        // A commit record whose flush failed, and the install undid itself.
        {"the commit recorded, then undoing", {List::InPlace, true, true, true}, false},
        {"undoing recorded", {List::InPlace, true, false, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteKilledReinstall(humwell.path(), c.killed);
        if (HasFatalFailure())
            return;
                LogCapture log;
        EXPECT_EQ(MendKilledInstall(humwell.path()).outcome, MendOutcome::Mended) << log.All();
        EXPECT_EQ(ReadFile(humwell / "data" / "rain.dat"), c.finished ? "new rain" : "old rain");
        EXPECT_EQ(ReadFile(humwell / "audio" / "Rain" / "a.wav"), c.finished ? "new a" : "old a");
        EXPECT_EQ(ReadFile(humwell / "data" / "descriptor.lst"), kList);
        EXPECT_EQ(TemporaryNamesIn(humwell.path()), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(JournalPath(humwell.path())));
    }
}

} // namespace
