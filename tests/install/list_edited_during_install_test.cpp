// Humwell's list edited by another program (a running Humwell that removes
// an ambience, the user) after the install read it and before its commit
// point's rename: the edit is kept and the ambience added, or, where the
// list now gives the package's files to another ambience or keeps
// changing, the install is undone and says so. The change observer makes
// the edit at the commit's first rename, which comes after the list was
// read and before the last look at it.

#include "install/install_ambience.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace test;
using Result = InstallOutcome::Result;

const char kList[] = "Wind:wind.dat\r\nStorm:storm.dat\r\n";

// The edit the observer makes, once, at the change `at` (the commit's first
// rename unless told), and again before each new content made for the list
// where `everyRemake`.
const char kCommitBegins[] = "put new in place";
struct ListEdit {
    fs::path list;
    void (*edit)(const fs::path& list) = nullptr;
    bool everyRemake = false;
    const char* at = kCommitBegins;
    bool done = false;
    int made = 0; // edits made
};
ListEdit g_edit;

void EditIfDue(const char* change)
{
    const bool first = !g_edit.done && std::strcmp(change, g_edit.at) == 0;
    const bool again = g_edit.everyRemake && std::strcmp(change, "make new content again") == 0;
    if (!first && !again)
        return;
    g_edit.done = true;
    ++g_edit.made;
    g_edit.edit(g_edit.list);
}

std::error_code EditTheList(const char* change)
{
    EditIfDue(change);
    return {};
}

// Installs `f`'s package with the list edited as `edit` does meanwhile.
InstallOutcome InstallWhileEdited(const InstallFixture& f, void (*edit)(const fs::path&),
                                  LogCapture& log, bool everyRemake = false,
                                  const char* at = kCommitBegins)
{
    (void)log; // the install's messages go there
    g_edit = ListEdit{f.humwell / "data" / "descriptor.lst", edit, everyRemake, at};
    SetChangeObserver(EditTheList);
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    SetChangeObserver(nullptr);
    return outcome;
}

// The edits Humwell or a user makes: in place (the same file), or by a new
// file renamed over the list, as a program that saves safely does.
void RemoveStorm(const fs::path& list)
{
    WriteFile(list, "Wind:wind.dat\r\n");
}

// Where Rain is listed already: its reinstall adds no line.
void RemoveStormBesideRain(const fs::path& list)
{
    WriteFile(list, "Wind:wind.dat\r\nRain:rain.dat\r\n");
}

void AddSea(const fs::path& list)
{
    WriteFile(list, std::string(kList) + "Sea:sea.dat\r\n");
}

// The same size, and the modification time put back as it was, so that only
// the bytes tell.
void RenameStormKeepingSizeAndTime(const fs::path& list)
{
    const fs::file_time_type modified = fs::last_write_time(list);
    WriteFile(list, "Wind:wind.dat\r\nStork:stork.dat\r\n");
    fs::last_write_time(list, modified);
}

void SaveWithoutStorm(const fs::path& list)
{
    WriteFile(list.parent_path() / "descriptor.lst.new", "Wind:wind.dat\r\n");
    fs::rename(list.parent_path() / "descriptor.lst.new", list);
}

#ifndef _WIN32
void MakeGroupReadOnly(const fs::path& list)
{
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

void ListDrizzleWithRainsDataFile(const fs::path& list)
{
    WriteFile(list, std::string(kList) + "Drizzle:rain.dat\r\n");
}

// A new line each time: the list never stays as it was read.
void AddAnotherLine(const fs::path& list)
{
    WriteFile(list, ReadFile(list) + "Gust" + std::to_string(g_edit.made) + ":gust.dat\r\n");
}

struct EditCase {
    const char* what;
    void (*edit)(const fs::path&);
    bool reinstall;
    std::string expected; // the list afterwards
};

TEST(ListEditedDuringInstall, KeepsTheEditAndAddsTheAmbience)
{
    const EditCase cases[] = {
        {"a line removed", RemoveStorm, false, "Wind:wind.dat\r\nRain:rain.dat\r\n"},
        {"a line added", AddSea, false, std::string(kList) + "Sea:sea.dat\r\nRain:rain.dat\r\n"},
        {"rewritten with its size and modification time kept", RenameStormKeepingSizeAndTime,
         false, "Wind:wind.dat\r\nStork:stork.dat\r\nRain:rain.dat\r\n"},
        {"replaced by a new file", SaveWithoutStorm, false, "Wind:wind.dat\r\nRain:rain.dat\r\n"},
        {"a line removed before a reinstall's commit", RemoveStormBesideRain, true,
         "Wind:wind.dat\r\nRain:rain.dat\r\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        f.WriteDescriptorList(kList);
        if (c.reinstall) {
            PrepareReinstall(f);
            ASSERT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
                      std::string(kList) + "Rain:rain.dat\r\n");
        }
        LogCapture log;
        const InstallOutcome outcome = InstallWhileEdited(f, c.edit, log);
        EXPECT_EQ(g_edit.made, 1);
        EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        EXPECT_TRUE(log.errors().empty()) << log.All();
        EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"), c.expected);
        EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
        EXPECT_EQ(ReadFile(f.humwell / "audio" / "Rain" / "drops.wav"),
                  ReadFile(f.package / "Rain" / "drops.wav"));
        EXPECT_EQ(TemporaryNamesIn(f.humwell), std::vector<std::string>());
    }
}

#ifndef _WIN32
// The list made again takes the permissions the edit gave the list, not
// those it had when it was first read.
TEST(ListEditedDuringInstall, KeepsThePermissionsTheEditGave)
{
    InstallFixture f;
    f.WriteDescriptorList(kList);
    LogCapture log;
    const InstallOutcome outcome = InstallWhileEdited(f, MakeGroupReadOnly, log);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"), std::string(kList) + "Rain:rain.dat\r\n");
    EXPECT_EQ(fs::status(f.humwell / "data" / "descriptor.lst").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

// Refused with the list as it is now: the install is undone, Humwell is as
// the edit left it, and the user is told why in words.
TEST(ListEditedDuringInstall, IsUndoneWhenTheListNowClashesOrKeepsChanging)
{
    const struct {
        const char* what;
        void (*edit)(const fs::path&);
        bool everyRemake;
        const char* at;
        const char* told;
    } cases[] = {
        {"another ambience listed with the package's data file", ListDrizzleWithRainsDataFile,
         false, kCommitBegins, "\"Drizzle\""},
        // Before the list is first read after the copy: the checks saw it
        // without Drizzle.
        {"the same, listed during the copy", ListDrizzleWithRainsDataFile, false, "journal made",
         "\"Drizzle\""},
        {"changed again after each new content", AddAnotherLine, true, kCommitBegins,
         "changed again and again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        f.WriteDescriptorList(kList);
        const TreeSnapshot before = Snapshot(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallWhileEdited(f, c.edit, log, c.everyRemake, c.at);
        EXPECT_EQ(outcome.result, Result::Failed) << log.All();
        EXPECT_TRUE(outcome.humwellUnchanged) << log.All();
        ASSERT_EQ(log.errors().size(), 1u) << log.All();
        EXPECT_TRUE(log.errors()[0].Contains("Humwell's list of ambiences")) << log.All();
        EXPECT_TRUE(log.errors()[0].Contains(c.told)) << log.All();
        EXPECT_FALSE(log.errors()[0].Contains("error")) << log.All();
        // Everything as before, but for the list, which holds the edit.
        TreeSnapshot expected = before;
        TreeSnapshot now = Snapshot(f.humwell);
        const std::string list = ReadFile(f.humwell / "data" / "descriptor.lst");
        EXPECT_NE(list.find(c.everyRemake ? "Gust" : "Drizzle"), std::string::npos) << list;
        EXPECT_EQ(list.find("Rain:"), std::string::npos) << list;
        expected.erase("data/descriptor.lst");
        now.erase("data/descriptor.lst");
        EXPECT_EQ(now, expected) << testing::PrintToString(PathsOf(now));
    }
}

#ifndef _WIN32
// The install with the list edited, killed at each of its changes, then
// another ambience installed: the one commit rule decides the killed
// install on the list made again as on the first, done once the list (with
// the edit) is in place, undone before, and the folder ends as clean
// installs leave it.
int g_killAt = 0;
int g_seen = 0;
std::vector<std::string> g_changes;

std::error_code EditThenKillAt(const char* change)
{
    if (++g_seen == g_killAt)
        ::kill(::getpid(), SIGKILL);
    EditIfDue(change);
    return {};
}

std::error_code RecordAndEdit(const char* change)
{
    g_changes.emplace_back(change);
    EditIfDue(change);
    return {};
}

void PrepareList(InstallFixture& f, const std::string& list)
{
    f.WriteDescriptorList(list);
}

// Humwell's folder after clean installs of `packages`, in turn, into a copy
// of `humwell` with `list` as its list.
TreeSnapshot AfterCleanInstalls(const fs::path& humwell, const std::string& list,
                                const std::vector<fs::path>& packages)
{
    TempDir copy;
    fs::copy(humwell, copy / "humwell", fs::copy_options::recursive);
    WriteFile(copy / "humwell" / "data" / "descriptor.lst", list);
    LogCapture quiet;
    for (const fs::path& package : packages)
        EXPECT_EQ(InstallAmbience(package, copy / "humwell").result, Result::Installed);
    return Snapshot(copy / "humwell");
}

TEST(ListEditedThenKilled, AtEachChangeIsDecidedByTheListMadeAgain)
{
    InstallFixture reference;
    PrepareList(reference, kList);
    const fs::path sea = reference.WriteSeaPackage();
    const std::string edited = "Wind:wind.dat\r\n";
    const TreeSnapshot doneThenSea =
        AfterCleanInstalls(reference.humwell, edited, {reference.package, sea});
    const TreeSnapshot editedThenSea = AfterCleanInstalls(reference.humwell, edited, {sea});
    const TreeSnapshot seaOnly = AfterCleanInstalls(reference.humwell, kList, {sea});

    // The changes of the install with the edit, and where the edit and the
    // list's rename come among them.
    {
        TempDir copy;
        fs::copy(reference.humwell, copy / "humwell", fs::copy_options::recursive);
        g_edit = ListEdit{copy / "humwell" / "data" / "descriptor.lst", RemoveStorm};
        g_changes.clear();
        SetChangeObserver(RecordAndEdit);
        LogCapture quiet;
        EXPECT_EQ(InstallAmbience(reference.package, copy / "humwell").result, Result::Installed);
        SetChangeObserver(nullptr);
    }
    const auto at = [](const char* change, bool last) {
        int found = 0;
        for (int i = 0; i < static_cast<int>(g_changes.size()); ++i) {
            if (g_changes[i] == change && (last || !found))
                found = i + 1;
        }
        return found;
    };
    const int editAt = at("put new in place", false);
    const int remadeAt = at("make new content again", false);
    const int listRenamedAt = at("replace, the old kept", true);
    ASSERT_GT(editAt, 0);
    ASSERT_GT(remadeAt, editAt) << "the list was not made again";
    ASSERT_GT(listRenamedAt, remadeAt);

    const std::vector<std::string> changes = g_changes;
    for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n) + " (" + changes[n - 1] + ")");
        InstallFixture f;
        PrepareList(f, kList);
        const fs::path next = f.WriteSeaPackage();
        const pid_t child = ::fork();
        if (child == 0) {
            g_edit = ListEdit{f.humwell / "data" / "descriptor.lst", RemoveStorm};
            g_killAt = n;
            g_seen = 0;
            SetChangeObserver(EditThenKillAt);
            LogCapture quiet;
            InstallAmbience(f.package, f.humwell);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed";
        // At the kill the list is the one read, the edited one, or the edited
        // one with Rain: never the one read with Rain.
        const std::string list = ReadFile(f.humwell / "data" / "descriptor.lst");
        const bool done = n > listRenamedAt;
        EXPECT_EQ(list, done ? edited + "Rain:rain.dat\r\n" : n > editAt ? edited : std::string(kList));
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(next, f.humwell);
        ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        const TreeSnapshot now = Snapshot(f.humwell);
        const TreeSnapshot& expected = done ? doneThenSea : n > editAt ? editedThenSea : seaOnly;
        EXPECT_EQ(now, expected) << testing::PrintToString(PathsOf(now)) << "\nexpected "
                                 << testing::PrintToString(PathsOf(expected));
        if (HasFailure())
            return;
    }
}
#endif

} // namespace
