// Another program that can write in Humwell's folder changes it while a
// staged install commits: it takes a final name just before its rename,
// replaces an entry already put in place before a later change fails, or
// moves a folder above the entries' away and makes a new one in its place.
// The change observer lets it act just before one of the commit's changes.
// None of these is taken for the install's own, and none passes for a
// success. Also run where the file system refuses RENAME_NOREPLACE
// (tests/CMakeLists.txt), so that the check before a plain rename is
// tested as well.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "install/commit/staged_install.h"
#include "install/fs/change_observer.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// The action of the other program, just before the commit's change named
// `g_actAt` (the `g_actAtCount`th of that name); it then fails that change
// where `g_failIt`.
const char* g_actAt = nullptr;
int g_actAtCount = 1;
int g_seen = 0;
bool g_failIt = false;
void (*g_act)() = nullptr;
fs::path g_dir;
// The other program's rename or removal the system refused (Windows may
// keep a folder that the install holds open from being renamed).
std::error_code g_refused;

void Rename(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (error && !g_refused)
        g_refused = error;
}

std::error_code ActBeforeChange(const char* change)
{
    if (!g_act || std::strcmp(change, g_actAt) != 0 || ++g_seen != g_actAtCount)
        return {};
    g_act();
    g_act = nullptr;
    return g_failIt ? std::make_error_code(std::errc::io_error) : std::error_code();
}

struct Acting {
    Acting(const char* at, int count, bool fail, void (*act)())
    {
        g_actAt = at;
        g_actAtCount = count;
        g_seen = 0;
        g_failIt = fail;
        g_act = act;
        g_refused.clear();
        SetChangeObserver(ActBeforeChange);
    }
    ~Acting()
    {
        SetChangeObserver(nullptr);
        g_act = nullptr;
    }
    bool Acted() const { return g_act == nullptr; }
};

// Stages the new file audio/new.wav of a Humwell folder in `g_dir`, copied
// from a package file there; whether it could.
bool StageNewFile(StagedInstall& staging)
{
    WriteFile(g_dir / "source" / "new.wav", "new content");
    fs::create_directories(g_dir / "humwell" / "audio");
    staging.HoldBelow(g_dir / "humwell" / "audio");
    return staging.PlaceFileCopy(g_dir / "source" / "new.wav",
                                 g_dir / "humwell" / "audio" / "new.wav");
}

// Just before the new file's rename to its final name, another program
// makes a file of its own there: the rename replaces nothing, the commit
// fails and is undone, and the other program's file stays as it wrote it.
TEST(ChangedDuringCommit, AFinalNameTakenJustBeforeItsRenameIsNotReplaced)
{
    TempDir dir;
    g_dir = dir.path();
    LogCapture log;
    StagedInstall staging;
    ASSERT_TRUE(StageNewFile(staging)) << log.All();
    const Acting acting("put new in place", 1, false,
                        [] { WriteFile(g_dir / "humwell" / "audio" / "new.wav", "another's"); });
    EXPECT_FALSE(staging.Commit()) << log.All();
    EXPECT_TRUE(acting.Acted());

    EXPECT_EQ(ReadFile(dir / "humwell" / "audio" / "new.wav"), "another's");
    EXPECT_EQ(TemporaryNamesIn(dir / "humwell"), std::vector<std::string>()) << log.All();
    EXPECT_TRUE(log.All().Contains("can't commit changes")) << log.All();
}

// Just before the new file's rename to its final name, another program puts
// a file of its own under the file's staged name: the rename takes it to the
// final name, the commit sees that it is not what the install made and
// fails, and the undo leaves the other program's file (it removes nothing
// the install did not make), saying so.
void SwapTheStagedFile()
{
    const std::vector<std::string> staged = TemporaryNamesIn(g_dir / "humwell" / "audio");
    if (staged.size() != 1) {
        g_refused = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    WriteFile(g_dir / "humwell" / "other", "another's");
    Rename(g_dir / "humwell" / "other", g_dir / "humwell" / "audio" / staged.front());
}

TEST(ChangedDuringCommit, AFileSwappedUnderItsStagedNameIsLeftNotRemoved)
{
    TempDir dir;
    g_dir = dir.path();
    LogCapture log;
    StagedInstall staging;
    ASSERT_TRUE(StageNewFile(staging)) << log.All();
    const Acting acting("put new in place", 1, false, SwapTheStagedFile);
    const bool committed = staging.Commit();
    EXPECT_TRUE(acting.Acted());
    if (g_refused)
        GTEST_SKIP() << "the other program's swap could not be made: " << g_refused.message();
    EXPECT_FALSE(committed) << log.All();

    EXPECT_EQ(ReadFile(dir / "humwell" / "audio" / "new.wav"), "another's") << log.All();
    EXPECT_FALSE(staging.RolledBackCleanly());
    EXPECT_TRUE(log.All().Contains("was replaced by another program")) << log.All();
    EXPECT_TRUE(log.All().Contains("was left as it is")) << log.All();
}

// What another program does to an entry already in place, just before the
// commit's next change fails; what the undo leaves under the entry's name.
struct ReplacedInPlace {
    const char* what;
    const char* oldContent; // the entry's before the install; none: new
    bool folder;            // the entry is a new folder (with a file in it)
    bool overLink;          // which replaces a link to a folder (holding f.wav)
    const char* failedChange; // the change after it, which fails
    void (*replace)();
    const char* left;       // what the undo leaves at the entry's name (a file's
                            // content, or f.wav's in a folder); none: nothing
    bool clean;             // the undo says it put everything back
};

void ReplaceTheFile()
{
    WriteFile(g_dir / "humwell" / "audio" / "other", "another's");
    Rename(g_dir / "humwell" / "audio" / "other", g_dir / "humwell" / "audio" / "entry");
}

void RemoveTheEntry()
{
    std::error_code error;
    fs::remove_all(g_dir / "humwell" / "audio" / "entry", error);
    if (error && !g_refused)
        g_refused = error;
}

void ReplaceTheFolder()
{
    Rename(g_dir / "humwell" / "audio" / "entry", g_dir / "humwell" / "aside");
    if (!g_refused)
        WriteFile(g_dir / "humwell" / "audio" / "entry" / "f.wav", "another's");
}

std::ostream& operator<<(std::ostream& out, const ReplacedInPlace& c)
{
    return out << c.what;
}

class ChangedDuringCommitInPlace : public testing::TestWithParam<ReplacedInPlace> {};

// A new file or folder that another program replaced is not removed by the
// undo (it is not the install's own any more), and the undo says so; a
// replaced file gets its old content back, whatever took its place.
TEST_P(ChangedDuringCommitInPlace, TheUndoRemovesOnlyWhatIsStillTheInstallsOwn)
{
    const ReplacedInPlace& c = GetParam();
    TempDir dir;
    g_dir = dir.path();
    WriteFile(dir / "source" / "new.wav", "new content");
    fs::create_directories(dir / "humwell" / "audio");
    if (c.oldContent)
        WriteFile(dir / "humwell" / "audio" / "entry", c.oldContent);
    if (c.overLink) {
        WriteFile(dir / "outside" / "f.wav", "the link's");
        ASSERT_TRUE(MakeFolderLink(dir / "humwell" / "audio" / "entry", dir / "outside"));
    }

    LogCapture log;
    StagedInstall staging;
    staging.HoldBelow(dir / "humwell" / "audio");
    if (c.folder) {
        const std::optional<fs::path> made = staging.EnsureDirectory(dir / "humwell" / "audio" / "entry");
        ASSERT_TRUE(made) << log.All();
        ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", *made / "f.wav"));
    } else {
        ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav",
                                          dir / "humwell" / "audio" / "entry"));
    }
    // A second entry, whose rename fails once the first is in place.
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav",
                                      dir / "humwell" / "audio" / "later.wav"));
    // The entry's own rename is "put new in place" but for a file's new content.
    const int count = std::strcmp(c.failedChange, "put new in place") == 0 && !c.oldContent ? 2 : 1;
    const Acting acting(c.failedChange, count, true, c.replace);
    const bool committed = staging.Commit();
    EXPECT_TRUE(acting.Acted());
    if (g_refused)
        GTEST_SKIP() << "the system refused the other program's change: " << g_refused.message();
    EXPECT_FALSE(committed);

    const fs::path left =
        c.folder ? dir / "humwell" / "audio" / "entry" / "f.wav" : dir / "humwell" / "audio" / "entry";
    if (c.left) {
        EXPECT_EQ(ReadFile(left), c.left) << log.All();
    } else {
        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "humwell" / "audio" / "entry", error)));
    }
    if (c.overLink && c.clean) {
        std::error_code error;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "humwell" / "audio" / "entry", error)))
            << log.All();
    }
    EXPECT_FALSE(fs::exists(dir / "humwell" / "audio" / "later.wav"));
    EXPECT_EQ(staging.RolledBackCleanly(), c.clean) << log.All();
    if (!c.clean) {
        EXPECT_TRUE(log.All().Contains("was left as it is")) << log.All();
    }
}

// The undo follows the one rule of entry_undo.h.
const ReplacedInPlace kReplacedInPlace[] = {
    {"a new file", nullptr, false, false, "put new in place", ReplaceTheFile, "another's", false},
    {"a new folder", nullptr, true, false, "put new in place", ReplaceTheFolder, "another's",
     false},
    {"a replaced file", "old content", false, false, "put new in place", ReplaceTheFile,
     "old content", true},
    // Gone already: nothing is left to undo there.
    {"a new file removed", nullptr, false, false, "put new in place", RemoveTheEntry, nullptr,
     true},
#ifndef _WIN32
    // (Windows never puts a folder over a link: the install stops there.)
    {"a new folder over a link", nullptr, true, true, "put new in place", ReplaceTheFolder,
     "another's", false},
    // The link goes back onto its name, left free.
    {"a new folder over a link, removed", nullptr, true, true, "put new in place",
     RemoveTheEntry, "the link's", true},
#endif
};

INSTANTIATE_TEST_SUITE_P(EachKindOfEntry, ChangedDuringCommitInPlace,
                         testing::ValuesIn(kReplacedInPlace));

// A folder above the entries' own, one or two levels up or the entries'
// folder itself, moved away and made again in its place while the commit
// runs: the renames went with the folder moved, the install does not stand,
// and the commit fails and is undone, in the folder moved too.
struct MovedUp {
    const char* moved;     // below Humwell's audio folder
    const char* entriesIn; // the entries' folder, below the one moved
};

std::ostream& operator<<(std::ostream& out, const MovedUp& c)
{
    return out << c.moved;
}

const char* g_moved = nullptr;

void MoveAndRemake()
{
    const fs::path audio = g_dir / "humwell" / "audio";
    Rename(audio / g_moved, g_dir / "humwell" / "moved");
    if (!g_refused)
        fs::create_directories(audio / "a" / "b" / "c");
}

class ChangedDuringCommitMoved : public testing::TestWithParam<MovedUp> {};

TEST_P(ChangedDuringCommitMoved, AFolderMovedAwayAboveTheEntriesFailsTheCommit)
{
    TempDir dir;
    g_dir = dir.path();
    g_moved = GetParam().moved;
    WriteFile(dir / "source" / "new.wav", "new content");
    const fs::path deep = dir / "humwell" / "audio" / "a" / "b" / "c";
    WriteFile(deep / "old.wav", "old content");

    LogCapture log;
    StagedInstall staging;
    staging.HoldBelow(dir / "humwell" / "audio");
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", deep / "new.wav"));
    ASSERT_TRUE(staging.PlaceFileCopy(dir / "source" / "new.wav", deep / "old.wav"));
    const Acting acting("put new in place", 1, false, MoveAndRemake);
    const bool committed = staging.Commit();
    EXPECT_TRUE(acting.Acted());
    if (g_refused)
        GTEST_SKIP() << "the system refused to move the folder: " << g_refused.message();
    EXPECT_FALSE(committed) << "a folder moved away passed for installed";
#ifdef _WIN32
    // Under wine a handle to a folder renamed since reaches it no more
    // (ERROR_INVALID_HANDLE): the commit fails at its next change there,
    // and the undo cannot reach what it left in the folder moved.
#else
    EXPECT_TRUE(log.All().Contains("was moved away by another program")) << log.All();

    // The undo went into the folder moved, through the folders held.
    const fs::path movedDeep = dir / "humwell" / "moved" / GetParam().entriesIn;
    EXPECT_EQ(PathsOf(Snapshot(movedDeep)), std::vector<std::string>{"old.wav"}) << log.All();
    EXPECT_EQ(ReadFile(movedDeep / "old.wav"), "old content");
    EXPECT_EQ(PathsOf(Snapshot(deep)), std::vector<std::string>());
#endif
}

INSTANTIATE_TEST_SUITE_P(EachLevel, ChangedDuringCommitMoved,
                         testing::Values(MovedUp{"a", "b/c"}, MovedUp{"a/b", "c"},
                                         MovedUp{"a/b/c", ""}));

} // namespace
