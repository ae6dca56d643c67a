#include "install/commit/install_journal.h"
#include "install/commit/journal_record.h"

#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "install/format/temporary_names.h"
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

// What the install of "Rain" puts in place.
InstallTargets RainTargets(const fs::path& humwell)
{
    return {humwell / "data" / "rain.dat", humwell / "images" / "rain.png", humwell / "audio" / "Rain"};
}

// A journal as an install writes it: its start, a new folder, a new file
// and the list's new content.
std::string WriteJournal(const fs::path& humwell)
{
    fs::create_directories(humwell / "data");
    InstallJournal journal;
    EXPECT_FALSE(journal.Begin(humwell, kId, RainTargets(humwell), {humwell / "data"},
                               {humwell / "audio" / "Rain"}));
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
// The journal's bytes on the disk stay as every earlier installer of this
// format wrote them, so that the journal a killed one left is read: these
// records are those of a journal such an install wrote (the start and the
// last records of tests/fuzz/corpus/journal_reader/committed_v3).
TEST(InstallJournal, WritesTheBytesEarlierInstallersWroteAndReadsThem)
{
    const fs::path humwell = fs::path("humwell");
    const std::string start = "T\0\0\0\xf1\x60\x68\x86"
                              "Ihumwell-install-journal 3 0123456789abcdef\t"
                              "data/rain.dat\timages/rain.png\taudio/Rain"s;
    const std::string scanData = "\x05\0\0\0\x85\xc8\x9a\x5fSdata"s;
    const std::string committed = "\x01\0\0\0\x87\xce\x97\x14"
                                  "C"s;
    const struct {
        const char* what;
        std::string made, written;
    } cases[] = {
        {"its start", StartRecord(humwell, kId, RainTargets(humwell)), start},
        {"a folder to look through", ScanFolderRecord(humwell, humwell / "data"), scanData},
        {"its commit", CommittedRecord(), committed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.made, c.written) << c.what;
    const JournalContents read = ParseJournal(humwell, start + scanData + committed);
    EXPECT_EQ(read.untrusted, "");
    EXPECT_EQ(read.id, kId);
    EXPECT_EQ(read.targets.dataFile, humwell / "data" / "rain.dat");
    EXPECT_EQ(read.scanFolders, std::vector<fs::path>{humwell / "data"});
    EXPECT_TRUE(read.committed);
    EXPECT_EQ(read.wholeBytes, start.size() + scanData.size() + committed.size());
}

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
            ASSERT_FALSE(journal.Resume(humwell.path(), read->wholeBytes, read->file));
            ASSERT_FALSE(journal.RecordCommitted());
        }
        const std::optional<JournalContents> resumed = ReadJournal(humwell.path());
        ASSERT_TRUE(resumed);
        EXPECT_TRUE(resumed->committed);
        EXPECT_EQ(resumed->entries.size(), c.entries);
    }
}

// The start of a journal of the install of "Rain", as the installer writes it.
std::string RainStart(const std::string& targets = "\tdata/rain.dat\timages/rain.png\taudio/Rain")
{
    return Record('I', "humwell-install-journal 3 "s + kId + targets);
}

// An entry record with an identity of every field.
std::string Entry(const std::string& path, char tag = 'N', const std::string& n = "0")
{
    return Record(tag, n + "\t1\t0\t2\t3\t5f00aa11\t1234\t9abc\t" + path);
}

// What an install of "Rain" records: its targets, the folders its temporary
// names can be in, the audio folder's tree beneath it, and the list as a
// replacement. Trusted, so that the cases below fail for what they add.
TEST(InstallJournal, TrustsWhatAnInstallRecords)
{
    const std::string start = RainStart();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the start alone", start},
        {"its scan folders and tree",
         start + Record('S', "data") + Record('S', "images") + Record('S', "audio")
             + Record('T', "audio/Rain")},
        {"its targets", start + Entry("data/rain.dat") + Entry("images/rain.png", 'R', "1")
                            + Entry("audio/Rain", 'N', "2")},
        {"below its audio folder", start + Entry("audio/Rain/sub/drops.wav", 'R')},
        {"the list's new content", start + Entry("data/descriptor.lst", 'R')},
        {"targets in folders", RainStart("\tdata/sub/rain.dat\timages/sub/rain.png\taudio/Soft/Rain")
                                   + Record('S', "data/sub") + Record('S', "images/sub")
                                   + Record('S', "audio/Soft") + Entry("data/sub/rain.dat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteFile(JournalPath(humwell.path()), c.bytes);
        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->untrusted, "");
        EXPECT_EQ(read->wholeBytes, c.bytes.size());
    }
    TempDir humwell;
    WriteFile(JournalPath(humwell.path()), start + Entry("audio/Rain/a.wav", 'R', "3"));
    const JournalContents read = *ReadJournal(humwell.path());
    EXPECT_EQ(read.targets.dataFile, humwell / "data" / "rain.dat");
    EXPECT_EQ(read.targets.imageFile, humwell / "images" / "rain.png");
    EXPECT_EQ(read.targets.audioFolder, humwell / "audio" / "Rain");
    const FileIdentity made = read.entries.at(3).made;
    EXPECT_EQ(made.volume, 1u);
    EXPECT_EQ(made.file, 2u);
    EXPECT_TRUE(made.Has(IdentityProof::BirthTime));
    EXPECT_TRUE(made.Has(IdentityProof::Generation));
    EXPECT_FALSE(made.Has(IdentityProof::UnreusedFileId));
    EXPECT_EQ(made.stamp, 0x5f00aa11u);
    EXPECT_EQ(made.stampFraction, 0x1234u);
    EXPECT_EQ(made.generation, 0x9abcu);
}

// The commit point is the entry the journal marks (P). A journal written
// before commit points were marked has none: its last entry stands for it
// where that is the list's new content, as that version staged the list
// last; a reinstall of a listed ambience staged no list, and such a
// journal has no commit point (its install is done by its commit record
// alone).
TEST(InstallJournal, NamesTheCommitPointItMarksOrTheListLastInAnEarlierJournal)
{
    const std::string start = RainStart();
    const struct {
        const char* what;
        std::string bytes;
        std::optional<unsigned> commitPoint;
    } cases[] = {
        {"marked, staged last",
         start + Entry("data/rain.dat", 'R', "0") + Entry("data/descriptor.lst", 'P', "1"), 1u},
        {"marked, staged first",
         start + Entry("data/descriptor.lst", 'P', "0") + Entry("audio/Rain/a.wav", 'N', "1"), 0u},
        {"unmarked, the list last",
         start + Entry("audio/Rain", 'N', "0") + Entry("data/descriptor.lst", 'R', "1"), 1u},
        {"unmarked, a listed reinstall: an audio file last",
         start + Entry("data/rain.dat", 'R', "0") + Entry("audio/Rain/a.wav", 'R', "1"),
         std::nullopt},
        {"unmarked, the list's record torn away", start + Entry("audio/Rain", 'N', "0"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteFile(JournalPath(humwell.path()), c.bytes);
        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->untrusted, "");
        EXPECT_EQ(read->commitPoint, c.commitPoint);
    }
}

// A record that passes its check but says what no install of this
// installer writes makes the whole journal untrusted: acting on any of it
// could reach outside Humwell's folders, empty one of them, remove the list
// (every later install would be refused) or another ambience.
TEST(InstallJournal, AWholeRecordNoInstallWritesMakesItUntrusted)
{
    const std::string start = RainStart();
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"a path with ..", start + Entry("audio/../../outside"), "outside Humwell's folders"},
        {"a path of .", start + Entry("audio/."), "outside"},
        {"a path ending in .", start + Entry("audio/Rain/."), "outside"},
        {"an empty component", start + Entry("audio//Rain"), "outside"},
        {"an absolute path", start + Entry("/etc"), "outside"},
        {"outside Humwell's top folders", start + Entry("Humwell.exe"), "outside"},
        {"an empty path", start + Entry(""), "outside"},
        {"the list as a new entry", start + Entry("data/descriptor.lst"), "does not put in place"},
        {"a top folder alone", start + Entry("audio", 'R'), "does not put in place"},
        {"another ambience's folder", start + Entry("audio/Wind"), "does not put in place"},
        {"a name that begins like the audio folder's", start + Entry("audio/Rainy"), "does not put in place"},
        {"another data file", start + Entry("data/wind.dat", 'R'), "does not put in place"},
        {"a scan folder it does not write to", start + Record('S', "images/other"), "does not write to"},
        {"a top folder as a scan tree", start + Record('T', "audio"), "does not write to"},
        {"the list as its data file", RainStart("\tdata/Descriptor.lst.\timages/rain.png\taudio/Rain"), "targets"},
        {"a top folder as its audio folder", RainStart("\tdata/rain.dat\timages/rain.png\taudio"), "targets"},
        {"its image outside images", RainStart("\tdata/rain.dat\tdata/rain.png\taudio/Rain"), "targets"},
        {"a target with ..", RainStart("\tdata/rain.dat\timages/rain.png\taudio/.."), "targets"},
        {"no targets", Record('I', "humwell-install-journal 3 "s + kId), "targets"},
        {"two targets", RainStart("\tdata/rain.dat\timages/rain.png"), "targets"},
        {"four targets", RainStart("\tdata/rain.dat\timages/rain.png\taudio/Rain\taudio/Sea"), "targets"},
        {"an id with a path in it", Record('I', "humwell-install-journal 3 x/../../../outside/victim"), "id"},
        {"an id in capitals", Record('I', "humwell-install-journal 3 0123456789ABCDEF\tdata/rain.dat\timages/rain.png\taudio/Rain"), "id"},
        {"an unknown record", start + Record('X', "data/x"), "unknown form"},
        {"a record before the start", Entry("data/rain.dat") + start, "out of order"},
        {"an entry without its identity", start + Record('N', "0\tdata/rain.dat"), "unknown form"},
        {"an entry with the identity of the earlier form", start + Record('N', "0\t1\t2\tdata/rain.dat"), "unknown form"},
        {"an identity of an unknown proof", start + Record('N', "0\t1\t0\t2\t8\t5\t6\t7\tdata/rain.dat"), "unknown form"},
        {"an identity without its generation", start + Record('N', "0\t1\t0\t2\t1\t5\t6\tdata/rain.dat"), "unknown form"},
        {"one entry twice", start + Entry("audio/Rain/a") + Entry("audio/Rain/b"), "twice"},
        {"a commit point other than the list", start + Entry("data/rain.dat", 'P'), "does not put in place"},
        {"two commit points", start + Entry("data/descriptor.lst", 'P', "0") + Entry("data/descriptor.lst", 'P', "1"), "two commit points"},
        {"a journal of the first form", "Ihumwell-install-journal 1 "s + kId + '\0' + "Maudio\0"s, "earlier version"},
        {"a journal of the second form", Record('I', "humwell-install-journal 2 "s + kId) + Record('N', "0\t1\t2\taudio/Rain"), "earlier version"},
        {"what a new entry replaced", start + Entry("data/rain.dat") + Record('K', "0\t1\t0\t2\t3\t5\t6\t7\t"), "out of order"},
        {"what an entry replaced, before its record", start + Record('K', "0\t1\t0\t2\t3\t5\t6\t7\t") + Entry("data/rain.dat", 'R'), "out of order"},
        {"what an entry replaced, twice", start + Entry("data/rain.dat", 'R') + Record('K', "0\t1\t0\t2\t3\t5\t6\t7\t") + Record('K', "0\t1\t0\t2\t3\t5\t6\t7\t"), "out of order"},
        {"what an entry replaced, with a path", start + Entry("data/rain.dat", 'R') + Record('K', "0\t1\t0\t2\t3\t5\t6\t7\tdata/x"), "unknown form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir humwell;
        WriteFile(JournalPath(humwell.path()), c.bytes);
        const std::optional<JournalContents> read = ReadJournal(humwell.path());
        ASSERT_TRUE(read);
        EXPECT_NE(read->untrusted.find(c.why), std::string::npos) << read->untrusted;
    }
}

// A replacement is followed by what it replaced, as the install found it:
// the identity its kept old version has, which the mending asks of it
// before putting it back. A new entry has none.
TEST(InstallJournal, RecordsWhatAReplacementReplaced)
{
    TempDir humwell;
    fs::create_directories(humwell / "data");
    {
        InstallJournal journal;
        ASSERT_FALSE(journal.Begin(humwell.path(), kId, RainTargets(humwell.path()),
                                   {humwell / "data"}, {}));
        ASSERT_FALSE(journal.RecordEntry(0, humwell / "data" / "rain.dat", {1, 2}, false, false,
                                         FileIdentity{1, 9}));
        ASSERT_FALSE(journal.RecordEntry(1, humwell / "images" / "rain.png", {1, 3}, true));
        ASSERT_FALSE(journal.RecordEntry(2, humwell / "data" / "descriptor.lst", {1, 4}, true,
                                         true, FileIdentity{1, 5}));
        ASSERT_FALSE(journal.Flush());
    }
    const std::optional<JournalContents> read = ReadJournal(humwell.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->untrusted, "");
    EXPECT_FALSE(read->entries.at(0).replaced);
    EXPECT_FALSE(read->entries.at(1).replaced);
    ASSERT_TRUE(read->entries.at(2).replaced);
    EXPECT_EQ(*read->entries.at(2).replaced, (FileIdentity{1, 5}));
}

// The list replaced by another program while the install ran: the commit
// point's record of what it replaces comes again, and the later one holds.
TEST(InstallJournal, RecordsWhatTheCommitPointReplacesAgain)
{
    TempDir humwell;
    fs::create_directories(humwell / "data");
    {
        InstallJournal journal;
        ASSERT_FALSE(journal.Begin(humwell.path(), kId, RainTargets(humwell.path()),
                                   {humwell / "data"}, {}));
        ASSERT_TRUE(journal.RecordCommitPointReplaces(FileIdentity{1, 6}))
            << "no commit point recorded yet";
        ASSERT_FALSE(journal.RecordEntry(0, humwell / "data" / "descriptor.lst", {1, 4}, true,
                                         true, FileIdentity{1, 5}));
        ASSERT_FALSE(journal.RecordCommitPointReplaces(FileIdentity{1, 6}));
    }
    const std::optional<JournalContents> read = ReadJournal(humwell.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->untrusted, "");
    ASSERT_TRUE(read->entries.at(0).replaced);
    EXPECT_EQ(*read->entries.at(0).replaced, (FileIdentity{1, 6}));
}

TEST(InstallJournal, IsNotThereWithoutAnInstall)
{
    TempDir humwell;
    EXPECT_FALSE(ReadJournal(humwell.path()));
}

} // namespace
