// What stands at the journal's name when an install begins: only a plain
// file of one name, no larger than an install writes it, is read as a
// journal. Anything else refuses the install, naming it, and is left as it
// is, with whatever it leads to: it is never read through, truncated or
// removed.

#include "install/install_ambience.h"

#include <functional>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "install/commit/install_journal.h"
#include "install/commit/killed_install_recovery.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io_error.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

TEST(JournalFile, AnythingButAJournalAtItsNameRefusesTheInstallAndIsLeftAsItIs)
{
    const struct {
        const char* what;
        // Puts it at `journal`; `outside` is a file outside Humwell's folder.
        std::function<void(const fs::path& journal, const fs::path& outside)> make;
        const char* why;
    } cases[] = {
        {"a hard link to a file outside",
         [](const fs::path& journal, const fs::path& outside) { fs::create_hard_link(outside, journal); },
         "other names"},
        {"a folder", [](const fs::path& journal, const fs::path&) { fs::create_directory(journal); },
         "not a plain file"},
        {"a file larger than any journal",
         [](const fs::path& journal, const fs::path&) {
             WriteFile(journal, "");
             fs::resize_file(journal, kLargestJournal + 1);
         },
         "larger"},
        {"a link to a folder outside",
         [](const fs::path& journal, const fs::path& outside) {
             fs::create_directories(outside.parent_path() / "outside folder");
             ASSERT_TRUE(MakeFolderLink(journal, outside.parent_path() / "outside folder"));
         },
         "a link"},
#ifndef _WIN32
        {"a link to a file outside",
         [](const fs::path& journal, const fs::path& outside) { fs::create_symlink(outside, journal); },
         "a link"},
        {"a link that leads nowhere",
         [](const fs::path& journal, const fs::path& outside) {
             fs::create_symlink(outside.parent_path() / "nothing", journal);
         },
         "a link"},
        {"a link to an endless device",
         [](const fs::path& journal, const fs::path&) { fs::create_symlink("/dev/zero", journal); },
         "a link"},
        {"a FIFO, which would hold the install until someone writes to it",
         [](const fs::path& journal, const fs::path&) {
             ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
         },
         "not a plain file"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        const fs::path outside = f.root / "outside.txt";
        WriteFile(outside, "not Humwell's, and not a journal");
        const fs::path journal = JournalPath(f.humwell);
        c.make(journal, outside);
        const TreeSnapshot before = Snapshot(f.humwell);

        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused);
        EXPECT_TRUE(outcome.message.Contains(DisplayName(journal))) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains(c.why)) << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), before);
        EXPECT_EQ(ReadFile(outside), "not Humwell's, and not a journal");
    }
}

// The journal taken up for the mending is the file that was read: another
// put at its name meanwhile is not cut short.
TEST(JournalFile, TheMendingTakesUpOnlyTheFileItRead)
{
    TempDir humwell;
    const fs::path journal = JournalPath(humwell.path());
    {
        fs::create_directories(humwell / "data");
        InstallJournal written;
        ASSERT_FALSE(written.Begin(humwell.path(), "0123456789abcdef",
                                   {humwell / "data" / "rain.dat", humwell / "images" / "rain.png",
                                    humwell / "audio" / "Rain"},
                                   {humwell / "data"}, {}));
    }
    const std::string bytes = ReadFile(journal);
    const std::optional<JournalContents> read = ReadJournal(humwell.path());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->untrusted, "");

    const fs::path other = humwell / "data" / "other";
    WriteFile(other, bytes + "and more");
    fs::rename(other, journal);
    InstallJournal resumed;
    EXPECT_EQ(resumed.Resume(humwell.path(), 1, read->file), FileIoError::NotTheFileRead);
    EXPECT_EQ(ReadFile(journal), bytes + "and more");
}

// A journal of many records, none of whose entries is the killed install's
// own (another user's records, naming a file of the user's): mended in one
// pass, every entry left as it is, and the log says so in a few lines, not
// in one per record.
TEST(JournalFile, AJournalOfManyRecordsIsMendedWithAShortLog)
{
    InstallFixture f;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    const fs::path mine = f.humwell / "audio" / "Rain" / "drops.wav";
    const std::string content = ReadFile(mine);
    FileIdentity another;
    ASSERT_FALSE(IdentityOf(f.humwell / "data" / "rain.dat", another));
    constexpr unsigned kRecords = 20000;
    {
        InstallJournal written;
        ASSERT_FALSE(written.Begin(f.humwell, "0123456789abcdef",
                                   {f.humwell / "data" / "rain.dat",
                                    f.humwell / "images" / "rain.png", f.humwell / "audio" / "Rain"},
                                   {f.humwell / "data"}, {f.humwell / "audio" / "Rain"}));
        for (unsigned n = 1; n <= kRecords; ++n)
            ASSERT_FALSE(written.RecordEntry(n, mine, another, false));
        ASSERT_FALSE(written.Flush());
    }
    LogCapture log;
    EXPECT_EQ(MendKilledInstall(f.humwell).outcome, MendOutcome::Mended) << log.All();
    EXPECT_EQ(ReadFile(mine), content);
    EXPECT_FALSE(fs::exists(JournalPath(f.humwell)));
    EXPECT_TRUE(log.All().Contains(wxString::Format("%u more entries", kRecords - 10)))
        << log.All().Left(2000);
    EXPECT_LT(log.All().Freq('\n'), 20) << log.All().Left(2000);
}

} // namespace
