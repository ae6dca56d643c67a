#include "install/install_journal.h"

#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "install/temporary_names.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using namespace std::string_literals;

const char kId[] = "0123456789abcdef";

// A record as the journal frames it, made here by hand so that a record
// no install writes can be tried: its length, the CRC-32 of the length and
// the body, the body.
std::string Record(char tag, const std::string& text)
{
    std::string length;
    const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);
    for (int i = 0; i < 4; ++i)
        length += static_cast<char>((size >> (8 * i)) & 0xff);
    const std::string checked = length + tag + text;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(checked.data()), static_cast<uInt>(checked.size())));
    std::string record = length;
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>((crc >> (8 * i)) & 0xff);
    return record + tag + text;
}

// A journal as an install writes it: its start, a new folder, a new file
// and the list's new content.
std::string WriteJournal(const fs::path& humwell)
{
    fs::create_directories(humwell / "data");
    InstallJournal journal;
    EXPECT_FALSE(journal.Begin(humwell, kId, {humwell / "data"}, {humwell / "audio" / "Rain"}));
    EXPECT_FALSE(journal.RecordEntry(0, humwell / "audio" / "Rain", {1, 2}, false));
    EXPECT_FALSE(journal.RecordEntry(1, humwell / "data" / "rain.dat", {1, 3}, false));
    EXPECT_FALSE(journal.RecordEntry(7, humwell / "data" / "descriptor.lst", {1, 4}, true));
    EXPECT_FALSE(journal.Flush());
    return ReadFile(JournalPath(humwell));
}

// A kill or a power cut can leave the journal's last record cut short, or
// with zeros or other bytes where its end did not reach the disk: the
// first record that fails its check ends the journal, and is never read
// as a shorter whole one.
TEST(InstallJournal, ReadsBackTheRecordsThatPassTheirCheckOnly)
{
    TempDir reference;
    const std::string whole = WriteJournal(reference.path());
    std::mt19937 random(7);
    std::string garbage(64, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    const struct {
        const char* what;
        std::string bytes;
        std::size_t entries;
    } cases[] = {
        {"nothing after", whole, 3},
        {"the last record cut short", whole.substr(0, whole.size() - 3), 2},
        {"the last record's end zeros", whole.substr(0, whole.size() - 5) + std::string(5, '\0'), 2},
        {"zeros after", whole + std::string(16, '\0'), 3},
        {"garbage after", whole + garbage, 3},
        {"garbage in the last record", whole.substr(0, whole.size() - 8) + garbage.substr(0, 8), 2},
        {"a record shortened to a whole path", [&] {
             // "audio/Rain" read as "audio": its checksum no longer holds.
             std::string torn = whole;
             const std::size_t at = torn.rfind("audio/Rain");
             torn[at + 5] = '\0';
             return torn;
         }(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteFile(JournalPath(humwell.path()), c.bytes);
        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->untrusted, "");
        EXPECT_EQ(read->id, kId);
        EXPECT_EQ(read->scanFolders, std::vector<fs::path>{humwell / "data"});
        if (c.entries == 0) {
            EXPECT_EQ(read->entries.count(0), 0u);
            continue;
        }
        EXPECT_EQ(read->entries.size(), c.entries);
        EXPECT_EQ(read->entries.at(0).target, humwell / "audio" / "Rain");
        EXPECT_EQ(read->entries.at(0).made, (FileIdentity{1, 2}));
        EXPECT_FALSE(read->entries.at(0).replaces);
        if (c.entries == 3) {
            EXPECT_TRUE(read->entries.at(7).replaces);
        }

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
        EXPECT_EQ(resumed->entries.size(), c.entries);
    }
}

// A record that passes its check but says what no install of this
// installer writes makes the whole journal untrusted: acting on any of it
// could reach outside Humwell's folders or empty one of them.
TEST(InstallJournal, AWholeRecordNoInstallWritesMakesItUntrusted)
{
    const std::string start = Record('I', "humwell-install-journal 2 "s + kId);
    const auto entry = [](const std::string& path) { return Record('N', "0\t1\t2\t" + path); };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a path with ..", start + entry("audio/../../outside")},
        {"a path of .", start + entry("audio/.")},
        {"a path ending in .", start + entry("audio/Rain/.")},
        {"an empty component", start + entry("audio//Rain")},
        {"an absolute path", start + entry("/etc")},
        {"outside Humwell's top folders", start + entry("Humwell.exe")},
        {"an empty path", start + entry("")},
        {"an id with a path in it", Record('I', "humwell-install-journal 2 x/../../../outside/victim")},
        {"an id in capitals", Record('I', "humwell-install-journal 2 0123456789ABCDEF")},
        {"an unknown record", start + Record('X', "data/x")},
        {"a record before the start", entry("data/x") + start},
        {"an entry without its identity", start + Record('N', "0\tdata/x")},
        {"one entry twice", start + entry("data/x") + entry("data/y")},
        {"a journal of the earlier form", "Ihumwell-install-journal 1 "s + kId + '\0' + "Maudio\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteFile(JournalPath(humwell.path()), c.bytes);
        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_NE(read->untrusted, "");
    }
}

TEST(InstallJournal, IsNotThereWithoutAnInstall)
{
    TempDir humwell;
    EXPECT_FALSE(ReadJournal(humwell.path()));
}

} // namespace
