#include "install/install_journal.h"

#include <gtest/gtest.h>

#include "install/temporary_names.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using namespace std::string_literals;

// A kill or a power cut can leave the journal's last record cut short, or
// zeros where its end did not reach the disk: what follows the last whole
// record is ignored, never read as a record, and so is a record that no
// install writes.
TEST(InstallJournal, ReadsBackTheWholeRecordsOnly)
{
    const struct {
        const char* what;
        std::string tail;
    } cases[] = {
        {"nothing after", ""},
        {"a record cut short", "Mdata/cut"},
        {"zeros", std::string(8, '\0')},
        {"an unknown record, then a whole one", "Xnonsense\0Mdata/late\0"s},
        // Mending must never reach outside Humwell's folder.
        {"a path outside Humwell's folder", "M../outside\0Mdata/late\0"s},
        {"an absolute path", "M/etc\0Mdata/late\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        fs::create_directories(humwell / "data");
        {
            InstallJournal journal;
            ASSERT_FALSE(journal.Begin(humwell.path(), "0123456789abcdef", {humwell / "data"},
                                       {humwell / "audio" / "Rain"}));
            ASSERT_FALSE(journal.RecordMade(humwell / "audio" / "Rain"));
            ASSERT_FALSE(journal.RecordMade(humwell / "data" / "rain.dat"));
            ASSERT_FALSE(journal.RecordNotMade(humwell / "data" / "rain.dat"));
            ASSERT_FALSE(journal.RecordReplacement(7, humwell / "data" / "descriptor.lst"));
            ASSERT_FALSE(journal.Flush());
        }
        std::string bytes = ReadFile(JournalPath(humwell.path()));
        WriteFile(JournalPath(humwell.path()), bytes + c.tail);

        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, "0123456789abcdef");
        EXPECT_EQ(read->scanFolders, std::vector<fs::path>{humwell / "data"});
        EXPECT_EQ(read->scanTrees, std::vector<fs::path>{humwell / "audio" / "Rain"});
        EXPECT_EQ(read->made, std::vector<fs::path>{humwell / "audio" / "Rain"});
        ASSERT_EQ(read->replacements.size(), 1u);
        EXPECT_EQ(read->replacements.at(7), humwell / "data" / "descriptor.lst");
        EXPECT_FALSE(read->committed);

        // A record added by the mending follows the last whole one, with
        // what came after it cut off, so that it is read back too.
        {
            InstallJournal journal;
            ASSERT_FALSE(journal.Resume(humwell.path(), read->wholeBytes));
            ASSERT_FALSE(journal.RecordCommitted());
        }
        const std::optional<JournalContents> resumed = ReadJournal(humwell.path());
        ASSERT_TRUE(resumed);
        EXPECT_TRUE(resumed->committed);
        EXPECT_EQ(resumed->made, read->made);
        EXPECT_EQ(ReadFile(JournalPath(humwell.path())), bytes + "C"s + '\0');
    }
}

TEST(InstallJournal, IsNotThereWithoutAnInstall)
{
    TempDir humwell;
    EXPECT_FALSE(ReadJournal(humwell.path()));
}

} // namespace
