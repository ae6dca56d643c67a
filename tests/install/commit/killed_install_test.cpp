// An install killed at each of its changes to the disk, as a crash or the
// task manager would stop it, and the install after it. The install runs in
// a child process that ends abruptly at the change (killed_install.h).

#include "install/install_ambience.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

#include "install/commit/killed_install_recovery.h"
#include "install/fs/change_observer.h"
#include "install/fs/file_identity.h"
#include "install/fs/flush_plan.h"
#include "install/progress/install_progress.h"
#include "tests/install/killed_install.h"
#ifndef _WIN32
#include "tests/install/mounted_image.h"
#endif
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// The observer may be called from more than one thread of an install: the
// install's own and the copy threads, which copy small files beside it.
std::thread::id g_installThread;
std::mutex g_changesLock;
std::vector<std::string> g_changes;
int g_changesOnCopyThreads = 0;

std::error_code RecordChange(const char* change)
{
    const std::lock_guard<std::mutex> hold(g_changesLock);
    g_changes.emplace_back(change);
    g_changesOnCopyThreads += std::this_thread::get_id() != g_installThread;
    return {};
}

// Notes how many changes the install had made when it told the user it
// was installed.
class NoteWhenInstalled : public InstallProgress {
public:
    void OnInstalled() override
    {
        const std::lock_guard<std::mutex> hold(g_changesLock);
        changesBefore = static_cast<int>(g_changes.size());
    }
    int changesBefore = -1;
};

// The changes an install makes, in order, as the observer sees them, how
// many of them the copy threads made, and how many came before the
// install was told to be done (OnInstalled). In a copy of Humwell's folder
// on the fixture's own file system, whose flushes (flush_plan.h) are the
// ones the tests meet.
std::vector<std::string> ChangesOfAnInstall(const InstallFixture& f, int* onCopyThreads = nullptr,
                                            int* beforeInstalled = nullptr)
{
    TempDir copy(f.root.path());
    fs::copy(f.humwell, copy / "humwell", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    g_changes.clear();
    g_changesOnCopyThreads = 0;
    g_installThread = std::this_thread::get_id();
    SetChangeObserver(RecordChange);
    LogCapture quiet;
    NoteWhenInstalled installed;
    const Result result = InstallAmbience(f.package, copy / "humwell", &installed).result;
    SetChangeObserver(nullptr);
    EXPECT_EQ(result, Result::Installed);
    EXPECT_GT(installed.changesBefore, 0);
    if (onCopyThreads)
        *onCopyThreads = g_changesOnCopyThreads;
    if (beforeInstalled)
        *beforeInstalled = installed.changesBefore;
    return g_changes;
}

// Humwell's folder after clean installs of `packages`, in turn, into a copy
// of it as it is now.
TreeSnapshot AfterCleanInstalls(const fs::path& humwell, const std::vector<fs::path>& packages)
{
    TempDir copy;
    fs::copy(humwell, copy / "humwell", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    LogCapture quiet;
    for (const fs::path& package : packages)
        EXPECT_EQ(InstallAmbience(package, copy / "humwell").result, Result::Installed);
    return Snapshot(copy / "humwell");
}

// What clean installs give where another ambience (Sea) is installed after
// the killed one, so that nothing the killed install left can pass for the
// next install's work: with the killed ambience where it was done, without
// it otherwise.
struct CleanOutcomes {
    TreeSnapshot killedOne;          // the killed install alone, done cleanly
    TreeSnapshot nextOnly;           // the next install alone
    TreeSnapshot killedOneThenNext;  // both
};

CleanOutcomes CleanOutcomesFor(const InstallFixture& f, const fs::path& next)
{
    return {AfterCleanInstalls(f.humwell, {f.package}), AfterCleanInstalls(f.humwell, {next}),
            AfterCleanInstalls(f.humwell, {f.package, next})};
}

// Enough small new files in new folders that the copy threads copy a
// good part of them while the install's thread copies the rest. None is
// empty: the first one handed over gives the copy threads at least two
// changes.
void AddManySmallFiles(InstallFixture& f)
{
    for (int i = 0; i < 16; ++i)
        WriteFile(f.package / "Rain" / "many" / ("d" + std::to_string(i % 2)) / (std::to_string(i) + ".wav"),
                  std::string(std::size_t(i + 1) * 300, 'm'));
}

#ifdef _WIN32
// Files copied from a CD keep their read-only attribute, which Windows
// renames nothing over: a reinstall replaces such files, and one killed
// part-way leaves them with their attribute, or the next install gives it
// back with them.
void PrepareReinstallOverReadOnlyFiles(InstallFixture& f)
{
    PrepareReinstall(f);
    for (const fs::path& file :
         {f.humwell / "data" / "rain.dat", f.humwell / "audio" / "Rain" / "drops.wav"})
        ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
}
#endif

// Whether `now` is the old entry `old` but for a read-only attribute lifted:
// Windows renames nothing over a read-only file, so the file being replaced
// has it lifted until the rename. The next install gives it back
// (ExpectNextInstallIsClean compares permissions too).
bool OldButReadOnlyLifted(const TreeEntry& now, const TreeEntry& old)
{
#ifdef _WIN32
    return now.type == old.type && now.content == old.content
        && (old.permissions & fs::perms::owner_write) == fs::perms::none;
#else
    (void)now;
    (void)old;
    return false;
#endif
}

// What must hold at every instant: the list is there with its old bytes,
// or with the entry added, and then every file of the ambience is whole;
// every file that was there before is there, with its old or new content.
void ExpectConsistent(const InstallFixture& f, const TreeSnapshot& before, const TreeSnapshot& clean)
{
    const TreeSnapshot now = Snapshot(f.humwell);
    const auto list = now.find("data/descriptor.lst");
    ASSERT_NE(list, now.end()) << "the list is gone";
    const std::string oldList = before.at("data/descriptor.lst").content;
    const bool listed = list->second.content == clean.at("data/descriptor.lst").content
        && list->second.content != oldList;
    EXPECT_TRUE(listed || list->second.content == oldList) << list->second.content;
    for (const auto& [path, entry] : before) {
        const auto found = now.find(path);
        if (found == now.end()) {
            ADD_FAILURE() << path << " is gone";
            continue;
        }
        const auto cleanEntry = clean.find(path);
        EXPECT_TRUE(found->second == entry || OldButReadOnlyLifted(found->second, entry)
                    || (cleanEntry != clean.end() && found->second == cleanEntry->second))
            << path << " holds neither its old nor its new content";
    }
    // Nothing under a final name is half made: each entry is as it was, or
    // as the install makes it.
    for (const auto& [path, entry] : now) {
        if (path.find(".humwell-install-") != std::string::npos || path == "data/descriptor.lst")
            continue;
        const auto old = before.find(path);
        const auto made = clean.find(path);
        EXPECT_TRUE((old != before.end()
                     && (old->second == entry || OldButReadOnlyLifted(entry, old->second)))
                    || (made != clean.end() && made->second == entry))
            << path << " is under its final name, but neither as it was nor as the install makes it";
    }
    if (listed) {
        for (const auto& [path, entry] : clean) {
            if (path.rfind("data/", 0) == 0 || path.rfind("images/", 0) == 0
                || path.rfind("audio/", 0) == 0) {
                const auto found = now.find(path);
                EXPECT_TRUE(found != now.end() && found->second == entry)
                    << "listed, but " << path << " is not whole";
            }
        }
    }
}

// The place (from 1) among an install's changes of the rename that puts its
// last replacement in place, after its old content was kept: the list's,
// the commit point, in every install. Killed before it, the install is
// undone; killed after it, it is done.
int LastReplacement(const std::vector<std::string>& changes)
{
    int last = 0;
    for (int i = 0; i < static_cast<int>(changes.size()); ++i) {
        if (changes[i] == "replace, the old kept")
            last = i + 1;
    }
    return last;
}

// The paths in `tree` that carry a name the installer keeps for its own use.
std::vector<std::string> TemporaryNamesIn(const TreeSnapshot& tree)
{
    std::vector<std::string> found;
    for (const auto& [path, entry] : tree) {
        if (path.find(".humwell-install-") != std::string::npos)
            found.push_back(path);
    }
    return found;
}

// After a killed install the next one (of another ambience) succeeds, says
// in one warning what it mended, and leaves exactly what clean installs
// would have: with the killed ambience where it was done, without it
// otherwise, and none of the installer's own names. Returns whether the
// killed install had left its journal, that is something to mend.
bool ExpectNextInstallIsClean(const InstallFixture& f, const fs::path& next,
                              const CleanOutcomes& clean, bool killedOneDone)
{
    const bool leftovers = fs::exists(f.humwell / "data" / ".humwell-install-journal");
    const TreeSnapshot& expected = killedOneDone ? clean.killedOneThenNext : clean.nextOnly;
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(next, f.humwell);
    EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    if (outcome.result != Result::Installed)
        return leftovers;
    EXPECT_TRUE(log.errors().empty()) << log.All();
    if (leftovers) {
        EXPECT_EQ(log.warnings().size(), 1u) << log.All();
        EXPECT_TRUE(log.All().Contains("An earlier install")) << log.All();
    } else {
        EXPECT_TRUE(log.warnings().empty()) << log.All();
    }
    const TreeSnapshot now = Snapshot(f.humwell);
    EXPECT_EQ(TemporaryNamesIn(now), std::vector<std::string>());
    EXPECT_EQ(now, expected) << testing::PrintToString(PathsOf(now)) << "\nexpected "
                             << testing::PrintToString(PathsOf(expected));
    return leftovers;
}

// How many of the kill points a kill before them leaves the journal behind:
// every one after the journal's making, up to and with its removal (the
// flush of its folder comes after it).
int PointsThatLeaveTheJournal(const std::vector<std::string>& changes, const std::vector<int>& points)
{
    const auto made = std::find(changes.begin(), changes.end(), "journal made");
    EXPECT_NE(made, changes.end()) << "the install made no journal";
    const auto removed = std::find(made, changes.end(), "journal removed");
    EXPECT_NE(removed, changes.end()) << "the install removed no journal";
    const int madeAt = static_cast<int>(made - changes.begin()) + 1;
    const int removedAt = static_cast<int>(removed - changes.begin()) + 1;
    return static_cast<int>(std::count_if(points.begin(), points.end(),
                                           [&](int n) { return n > madeAt && n <= removedAt; }));
}

// An install that the tests below repeat, one test for each, so that ctest
// runs them side by side.
struct InstallCase {
    const char* name; // the test's
    const char* what;
    void (*prepare)(InstallFixture&);
    // Killed at each of the copy threads' changes too (KilledAtEachChange).
    bool killedOnCopyThreads;
};

std::string NameOf(const ::testing::TestParamInfo<InstallCase>& info)
{
    return info.param.name;
}

void FirstInstall(InstallFixture&) {}

class KilledAtEachChange : public ::testing::TestWithParam<InstallCase> {};

// Every change of a first install and of a reinstall in turn (KillPointsOf):
// the install is killed just before it, then another ambience is installed.
// The changes counted are those of both threads, in whatever order they
// come; where the copy threads copy many files, the install is also
// killed at each of its changes, counted alone, so that kills inside its
// copies do not hang on how the threads take turns.
TEST_P(KilledAtEachChange, LeavesHumwellWholeAndTheNextInstallMendsIt)
{
    const InstallCase& c = GetParam();
    InstallFixture reference;
    c.prepare(reference);
    const TreeSnapshot before = Snapshot(reference.humwell);
    const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
    int onCopyThreads = 0;
    const std::vector<std::string> changes = ChangesOfAnInstall(reference, &onCopyThreads);
    const int lastReplacement = LastReplacement(changes);
    ASSERT_GT(lastReplacement, 0) << c.what;
    int leftJournal = 0; // kills that left something to mend
    const std::vector<int> points = KillPointsOf(changes);
    for (const int n : points) {
        SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n)
                     + " (" + changes[n - 1] + ")");
        InstallFixture f;
        c.prepare(f);
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, n));
        ExpectConsistent(f, before, clean.killedOne);
        leftJournal += ExpectNextInstallIsClean(f, next, clean, n > lastReplacement);
        if (HasFailure())
            return;
    }
    // A kill that came too late, or not at all, would leave nothing.
    EXPECT_EQ(leftJournal, PointsThatLeaveTheJournal(changes, points)) << c.what;
    if (c.killedOnCopyThreads) {
        EXPECT_GT(onCopyThreads, 0) << c.what << ": the copy threads made no change";
        int k = 1;
        for (;; k = NextCopyThreadKillPoint(k)) {
            SCOPED_TRACE(std::string(c.what) + ", killed before the copy threads' change "
                         + std::to_string(k));
            InstallFixture f;
            c.prepare(f);
            const fs::path next = f.WriteSeaPackage();
            if (!InstallKilledAt(f, k, Counted::CopyThreadChangesOnly))
                break;
            ExpectConsistent(f, before, clean.killedOne);
            EXPECT_TRUE(ExpectNextInstallIsClean(f, next, clean, false))
                << "the kill left nothing to mend";
            if (HasFailure())
                return;
        }
        EXPECT_GT(k, 2) << c.what << ": the copy threads were killed at fewer than two changes";
    }
    InstallFixture f;
    c.prepare(f);
    EXPECT_FALSE(InstallKilledAt(f, static_cast<int>(changes.size()) + 1))
        << c.what << ": the install makes more changes than it made before";
}

INSTANTIATE_TEST_SUITE_P(
    , KilledAtEachChange,
    ::testing::Values(InstallCase{"FirstInstall", "first install", FirstInstall, false},
                      InstallCase{"FirstInstallOfManySmallFiles",
                                  "first install of many small files", AddManySmallFiles, true},
                      InstallCase{"Reinstall", "reinstall over an earlier version",
                                  PrepareReinstall, false}
#ifdef _WIN32
                      ,
                      InstallCase{"ReinstallOverReadOnlyFiles", "reinstall over read-only files",
                                  PrepareReinstallOverReadOnlyFiles, false}
#endif
                      ),
    NameOf);

// A kill during the mending of a killed install, at each of its changes, is
// mended by the next install: the mending of an install killed before it
// was done and of one killed after.
TEST(KilledInstall, AKilledMendingIsFinishedByTheNextInstall)
{
    InstallFixture reference;
    PrepareReinstall(reference);
    const TreeSnapshot before = Snapshot(reference.humwell);
    const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
    const std::vector<std::string> first = ChangesOfAnInstall(reference);
    int inCommit = 0; // old files kept, some new ones in place
    for (int i = 0, replaces = 0; i < static_cast<int>(first.size()); ++i) {
        if (first[i] == "replace" && ++replaces == 2)
            inCommit = i + 1;
    }
    ASSERT_GT(inCommit, 0);
    ASSERT_LT(inCommit, LastReplacement(first));

    const struct {
        const char* what;
        int killedAt;
        bool done;
    } cases[] = {
        {"killed inside its commit", inCommit, false},
        {"killed once its list was in place", LastReplacement(first) + 1, true},
    };
    for (const auto& c : cases) {
        InstallFixture probe;
        PrepareReinstall(probe);
        ASSERT_TRUE(InstallKilledAt(probe, c.killedAt)) << c.what;
        // The mending is the start of the next install, of the same package.
        const std::vector<std::string> second = ChangesOfAnInstall(probe);
        const auto made = std::find(second.begin(), second.end(), "journal made");
        const int mending = static_cast<int>(made - second.begin());
        ASSERT_GT(mending, 2) << c.what << ": the mending made hardly a change";
        // Up to the journal's removal: killed before the flush of its folder
        // after it, the mending is done and leaves nothing to mend.
        const auto removed = std::find(second.begin(), made, "journal removed");
        ASSERT_NE(removed, made) << c.what << ": the mending removed no journal";
        const int lastLeavingIt = static_cast<int>(removed - second.begin()) + 1;

        for (const int m : KillPointsOf({second.begin(), second.begin() + lastLeavingIt})) {
            SCOPED_TRACE(std::string(c.what) + ", mending killed before change "
                         + std::to_string(m) + " (" + second[m - 1] + ")");
            InstallFixture f;
            PrepareReinstall(f);
            const fs::path next = f.WriteSeaPackage();
            ASSERT_TRUE(InstallKilledAt(f, c.killedAt));
            ASSERT_TRUE(InstallKilledAt(f, m));
            ExpectConsistent(f, before, clean.killedOne);
            EXPECT_TRUE(ExpectNextInstallIsClean(f, next, clean, c.done))
                << "the killed mending left nothing to mend";
            if (HasFailure())
                return;
        }
    }
}

// A smaller reinstall than PrepareReinstall's, for the tests that repeat
// an install many times: a changed and a new file in a folder that is
// there, a new folder, new data and image files.
void PrepareSmallReinstall(InstallFixture& f)
{
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    }
    WriteFile(f.package / "data" / "rain.dat", "layers=3\n");
    WriteFile(f.package / "images" / "rain.png", "PNG, second version");
    WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, second version");
    WriteFile(f.package / "Rain" / "far" / "new.wav", "RIFF new");
    WriteFile(f.package / "Rain" / "extra" / "x.wav", "RIFF x");
}

// A first install, and a reinstall over the version before, for the tests
// that take each.
const struct {
    const char* what;
    void (*prepare)(InstallFixture&);
} kFirstInstallAndReinstall[] = {
    {"first install", FirstInstall},
    {"reinstall over an earlier version", PrepareSmallReinstall},
};

// Where the many installs of these tests go: a memory file system, where a
// flush costs nothing, if there is one.
fs::path QuickFolder()
{
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void CopyTree(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A second version of a listed ambience that keeps none of the first's
// audio files but adds one: after the data file and the image, the last
// entry the copy stages is a new file, which replaces nothing.
void PrepareReinstallEndingInANewFile(InstallFixture& f)
{
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    }
    WriteFile(f.package / "data" / "rain.dat", "layers=3\n");
    fs::remove_all(f.package / "Rain");
    WriteFile(f.package / "Rain" / "new.wav", "RIFF new");
}

// A reinstall of an ambience that is listed already: the list keeps its
// bytes, and its rename is still the commit point, the commit's last
// rename. Killed at any change up to it, the install is mended back to the
// old version; killed after it, finished forward to the new one; either
// way the list is byte for byte as it was.
TEST(KilledInstall, AReinstallOfAListedAmbienceIsDoneOnceItsListIsRenamed)
{
    const struct {
        const char* what;
        void (*prepare)(InstallFixture&);
    } cases[] = {
        {"changed and new files", PrepareSmallReinstall},
        {"a new file staged last", PrepareReinstallEndingInANewFile},
    };
    for (const auto& c : cases) {
        InstallFixture reference(QuickFolder());
        c.prepare(reference);
        const TreeSnapshot before = Snapshot(reference.humwell);
        const TreeSnapshot installed = AfterCleanInstalls(reference.humwell, {reference.package});
        ASSERT_EQ(installed.at("data/descriptor.lst").content,
                  before.at("data/descriptor.lst").content)
            << c.what << ": the ambience is not listed already";
        const std::vector<std::string> changes = ChangesOfAnInstall(reference);
        // The list's rename keeps its old content: the commit's last such
        // rename, and no rename of a new entry comes after it.
        const int listRenamed = LastReplacement(changes);
        ASSERT_GT(listRenamed, 0) << c.what;
        EXPECT_TRUE(std::find(changes.begin() + listRenamed, changes.end(), "put new in place")
                    == changes.end())
            << c.what << ": an entry is put in place after the last replacement";
        for (const int n : KillPointsOf(changes)) {
            SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n)
                         + " (" + changes[n - 1] + ")");
            InstallFixture f(QuickFolder());
            c.prepare(f);
            ASSERT_TRUE(InstallKilledAt(f, n));
            LogCapture log;
            EXPECT_EQ(MendKilledInstall(f.humwell).outcome, MendOutcome::Mended) << log.All();
            const TreeSnapshot now = Snapshot(f.humwell);
            EXPECT_EQ(now, n <= listRenamed ? before : installed)
                << testing::PrintToString(PathsOf(now));
            EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"),
                      before.at("data/descriptor.lst").content);
            if (HasFailure())
                return;
        }
    }
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// What must hold after a killed install and whatever the next one made of
// its journal: everything that was there before the killed install is
// there, as it was or as the killed install made it, and the list still
// names every ambience it named.
void ExpectNothingElseChanged(const fs::path& humwell, const TreeSnapshot& before,
                              const TreeSnapshot& killedOneDone)
{
    const TreeSnapshot now = Snapshot(humwell);
    for (const auto& [path, entry] : before) {
        const auto found = now.find(path);
        if (found == now.end()) {
            ADD_FAILURE() << path << " is gone";
            continue;
        }
        if (path == "data/descriptor.lst") {
            EXPECT_TRUE(StartsWith(found->second.content, entry.content)) << found->second.content;
            continue;
        }
        const auto made = killedOneDone.find(path);
        EXPECT_TRUE(found->second == entry
                    || (made != killedOneDone.end() && found->second == made->second))
            << path << " was changed";
    }
}

// Where a torn journal is cut: at every byte, or where the kill points are
// sampled, in each record (its length, 4 bytes, its checksum, 4 bytes, and
// its body; journal_record.h) at its first byte, inside its length, inside
// its checksum, at its body's first, middle and last bytes, and at the
// journal's end.
std::vector<std::size_t> CutsOf(const std::string& journal)
{
    std::vector<std::size_t> cuts;
    if (!KillPointsSampled()) {
        for (std::size_t cut = 0; cut <= journal.size(); ++cut)
            cuts.push_back(cut);
        return cuts;
    }
    std::size_t record = 0;
    while (record + 8 <= journal.size()) {
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(journal[record + i]);
        const std::size_t body = record + 8;
        if (length == 0 || length > journal.size() - body)
            break;
        for (const std::size_t cut : {record, record + 2, record + 6, body,
                                      body + length / 2, body + length - 1})
            cuts.push_back(cut);
        record = body + length;
    }
    // What no record framing accounts for is cut at every byte.
    for (std::size_t cut = record; cut <= journal.size(); ++cut)
        cuts.push_back(cut);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// A power cut while the journal grows can leave any part of its last
// records, or zeros or other bytes in their place. The journal of a real
// install killed before, inside and after its commit is cut at every byte
// (CutsOf) and given each of those ends: the next install never removes or
// changes anything that the killed install did not make, whatever it makes
// of the journal.
TEST(KilledInstall, ATornJournalNeverUndoesMoreThanTheKilledInstallMade)
{
    InstallFixture reference(QuickFolder());
    PrepareSmallReinstall(reference);
    const TreeSnapshot before = Snapshot(reference.humwell);
    const TreeSnapshot killedOneDone = AfterCleanInstalls(reference.humwell, {reference.package});
    const std::vector<std::string> changes = ChangesOfAnInstall(reference);
    const int lastReplacement = LastReplacement(changes);
    const int commitStart = static_cast<int>(
        std::find(changes.begin(), changes.end(), "replace") - changes.begin());
    ASSERT_LT(commitStart, lastReplacement);
    std::mt19937 random(13);

    for (const int killedAt : {commitStart, (commitStart + lastReplacement) / 2 + 1,
                               lastReplacement + 1}) {
        InstallFixture f(QuickFolder());
        PrepareSmallReinstall(f);
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, killedAt));
        const fs::path journal = f.humwell / "data" / ".humwell-install-journal";
        ASSERT_TRUE(fs::exists(journal));
        const std::string bytes = ReadFile(journal);
        const fs::path killed = f.root / "killed";
        CopyTree(f.humwell, killed);
        for (const std::size_t cut : CutsOf(bytes)) {
            for (const char* end : {"cut off", "zeros", "other bytes"}) {
                SCOPED_TRACE("killed before change " + std::to_string(killedAt) + " ("
                             + changes[killedAt - 1] + "), journal cut at byte "
                             + std::to_string(cut) + " of " + std::to_string(bytes.size())
                             + ", then " + end);
                std::string torn = bytes.substr(0, cut);
                if (std::string(end) == "zeros")
                    torn.resize(bytes.size(), '\0');
                else if (std::string(end) == "other bytes")
                    while (torn.size() < bytes.size())
                        torn += static_cast<char>(random());
                CopyTree(killed, f.humwell);
                WriteFile(journal, torn);
                LogCapture log;
                const InstallOutcome outcome = InstallAmbience(next, f.humwell);
                EXPECT_NE(outcome.result, Result::Failed) << log.All();
                ExpectNothingElseChanged(f.humwell, before, killedOneDone);
                if (cut == bytes.size() && std::string(end) == "cut off") {
                    EXPECT_EQ(outcome.result, Result::Installed) << outcome.message;
                }
                if (HasFailure())
                    return;
            }
        }
    }
}

// Every folder beneath `folder`, sorted, links not followed.
std::vector<fs::path> FoldersBelow(const fs::path& folder)
{
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (it->symlink_status().type() == fs::file_type::directory)
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// What the mending of a killed install reaches: a folder the install made
// or wrote into is swapped for a link to a folder outside Humwell's, which
// holds the same names. The next install changes nothing out there.
TEST(KilledInstall, TheNextInstallFollowsNoLinkPlantedWhereTheKilledOneWorked)
{
#ifdef _WIN32
    // Under wine the folder moved out of the way for the link cannot be
    // listed again once a link to it is made (the tests make POSIX links
    // through Z:\bin\ln); a link where the package has a folder stops a
    // Windows install, which the install tests check.
    GTEST_SKIP() << "POSIX links planted in a killed install's folders: not under wine";
#endif
    const struct {
        const char* what;
        void (*prepare)(InstallFixture&);
    } cases[] = {
        {"first install", [](InstallFixture&) {}},
        {"reinstall", PrepareSmallReinstall},
    };
    for (const auto& c : cases) {
        InstallFixture reference(QuickFolder());
        c.prepare(reference);
        const int changes = static_cast<int>(ChangesOfAnInstall(reference).size());
        for (int n = 1; n <= changes; ++n) {
            // The folders below audio/ as the kill left them, one at a time
            // (found again in each try: the temporary names differ).
            std::size_t folders = 0;
            {
                InstallFixture probe(QuickFolder());
                c.prepare(probe);
                ASSERT_TRUE(InstallKilledAt(probe, n));
                folders = FoldersBelow(probe.humwell / "audio").size();
            }
            for (std::size_t k = 0; k < folders; ++k) {
                InstallFixture f(QuickFolder());
                c.prepare(f);
                const fs::path next = f.WriteSeaPackage();
                ASSERT_TRUE(InstallKilledAt(f, n));
                const std::vector<fs::path> found = FoldersBelow(f.humwell / "audio");
                ASSERT_EQ(found.size(), folders);
                const fs::path folder = found[k].lexically_relative(f.humwell);
                SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n)
                             + ", then " + Text(folder) + " made a link");
                const fs::path outside = f.root / "outside";
                fs::rename(f.humwell / folder, outside);
                ASSERT_TRUE(MakeFolderLink(f.humwell / folder, outside));
                const TreeSnapshot outsideBefore = Snapshot(outside);
                {
                    LogCapture log;
                    InstallAmbience(next, f.humwell);
                }
                EXPECT_EQ(Snapshot(outside), outsideBefore)
                    << testing::PrintToString(PathsOf(Snapshot(outside)));
                if (HasFailure())
                    return;
            }
        }
    }
}

// Killed before its commit gave a new entry its final name, the install
// made nothing under that name: a file or folder of the user's own there
// afterwards (or made in the meantime) is the user's, and stays.
TEST(KilledInstall, AUsersOwnFileWhereTheKilledInstallWasToPutOneStays)
{
    InstallFixture reference(QuickFolder());
    const std::vector<std::string> changes = ChangesOfAnInstall(reference);
    int tried = 0;
    for (const int n : KillPointsOf(changes)) {
        SCOPED_TRACE("killed before change " + std::to_string(n) + " (" + changes[n - 1] + ")");
        InstallFixture f(QuickFolder());
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, n));
        const fs::path own[] = {f.humwell / "data" / "rain.dat", f.humwell / "images" / "rain.png",
                                f.humwell / "audio" / "Rain" / "mine.wav"};
        if (fs::exists(own[0]) || fs::exists(own[1]) || fs::exists(own[2].parent_path()))
            continue;
        ++tried;
        for (const fs::path& file : own)
            WriteFile(file, "the user's own");
        {
            LogCapture log;
            ASSERT_EQ(InstallAmbience(next, f.humwell).result, Result::Installed) << log.All();
        }
        for (const fs::path& file : own)
            EXPECT_EQ(ReadFile(file), "the user's own") << Text(file);
        if (HasFailure())
            return;
    }
    EXPECT_GT(tried, 3);
}

// Humwell's own top folders may be links, to another file system too: the
// next install finds the killed one's temporary names behind them as well.
TEST(KilledInstall, NoTemporaryNameSurvivesBehindALinkedTopFolder)
{
    const auto prepare = [](InstallFixture& f, const fs::path& elsewhere) {
        // images/ lies elsewhere, audio/ beside Humwell's folder.
        fs::remove(f.humwell / "images");
        ASSERT_TRUE(MakeFolderLink(f.humwell / "images", elsewhere));
        fs::rename(f.humwell / "audio", f.root / "audio elsewhere");
        ASSERT_TRUE(MakeFolderLink(f.humwell / "audio", f.root / "audio elsewhere"));
        PrepareSmallReinstall(f);
    };
    // Another file system than the test's folder, where there is one.
    const fs::path other = QuickFolder() == fs::temp_directory_path() ? fs::path() : QuickFolder();
    TempDir referenceImages(other.empty() ? fs::temp_directory_path() : other);
    InstallFixture reference;
    prepare(reference, referenceImages.path());
    if (HasFatalFailure())
        return;
    for (const int n : KillPointsOf(ChangesOfAnInstall(reference))) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        TempDir images(other.empty() ? fs::temp_directory_path() : other);
        InstallFixture f;
        prepare(f, images.path());
        if (HasFatalFailure())
            return;
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, n));
        {
            LogCapture log;
            ASSERT_EQ(InstallAmbience(next, f.humwell).result, Result::Installed) << log.All();
        }
        for (const fs::path& folder : {images.path(), f.root / "audio elsewhere", f.humwell}) {
            for (const auto& [path, entry] : Snapshot(folder))
                EXPECT_EQ(path.find(".humwell-install-"), std::string::npos) << Text(folder / path);
        }
        if (HasFailure())
            return;
    }
}

#ifndef _WIN32
// An earlier version left a link where this one has a folder
// (audio/Rain/far): the reinstall replaces the link by the folder, and
// undoing it puts the link back. (A Windows install refuses such a link.)
void PrepareReinstallOverALink(InstallFixture& f)
{
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
    }
    WriteFile(f.root / "elsewhere" / "thunder.wav", "not Humwell's");
    fs::remove_all(f.humwell / "audio" / "Rain" / "far");
    // Relative, so that every fixture's snapshot holds the same link.
    fs::create_directory_symlink("../../../elsewhere", f.humwell / "audio" / "Rain" / "far");
}
#endif

// The observer fails one change of an install, as the system would (an
// input/output error): the change is not made, the install goes on from
// there as it does from any failure.
std::atomic<int> g_failSeen{0};
int g_failAt = 0;

std::error_code FailNthChange(const char*)
{
    if (++g_failSeen == g_failAt)
        return std::make_error_code(std::errc::io_error);
    return {};
}

InstallOutcome InstallFailingChange(const fs::path& package, const fs::path& humwell, int n,
                                    wxString* logged = nullptr)
{
    g_failSeen = 0;
    g_failAt = n;
    SetChangeObserver(FailNthChange);
    LogCapture log;
    InstallOutcome outcome = InstallAmbience(package, humwell);
    SetChangeObserver(nullptr);
    if (logged)
        *logged = log.All();
    return outcome;
}

TreeSnapshot WithoutTemporaryNames(TreeSnapshot tree)
{
    for (const std::string& path : TemporaryNamesIn(tree))
        tree.erase(path);
    return tree;
}

// What an install that had change `n` fail leaves: Humwell's folder
// exactly as it was, unless the install says it is installed, and then
// exactly installed (what it could not tidy up after its commit is the
// next install's to mend). Every change before the install is told to be
// done (the first `beforeInstalled`), each flush among them too, is one
// the success depends on: its failure fails the install. A failure after
// it is logged. Then the next install is clean.
void ExpectFailureHonest(InstallFixture& f, const fs::path& next, int n, int beforeInstalled,
                         const TreeSnapshot& before, const TreeSnapshot& installed,
                         const CleanOutcomes& clean)
{
    wxString logged;
    const InstallOutcome outcome = InstallFailingChange(f.package, f.humwell, n, &logged);
    const TreeSnapshot now = Snapshot(f.humwell);
    if (n <= beforeInstalled) {
        EXPECT_NE(outcome.result, Result::Installed) << "the failed change came before the success";
    } else {
        EXPECT_EQ(outcome.result, Result::Installed) << outcome.message;
        EXPECT_FALSE(logged.empty()) << "the failure after the success was not logged";
    }
    if (outcome.result == Result::Installed) {
        EXPECT_EQ(WithoutTemporaryNames(now), installed) << testing::PrintToString(PathsOf(now));
    } else {
        EXPECT_EQ(outcome.result, Result::Failed) << outcome.message;
        EXPECT_EQ(now, before) << testing::PrintToString(PathsOf(now));
    }
    ExpectNextInstallIsClean(f, next, clean, outcome.result == Result::Installed);
}

class FailedAtEachChange : public ::testing::TestWithParam<InstallCase> {};

// Each change of a first install and of a reinstall in turn fails.
TEST_P(FailedAtEachChange, LeavesHumwellAsItWasOrInstalled)
{
    const InstallCase& c = GetParam();
    InstallFixture reference;
    c.prepare(reference);
    const TreeSnapshot before = Snapshot(reference.humwell);
    const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
    int beforeInstalled = 0;
    const std::vector<std::string> changes = ChangesOfAnInstall(reference, nullptr, &beforeInstalled);
    for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
        SCOPED_TRACE(std::string(c.what) + ", change " + std::to_string(n) + " ("
                     + changes[n - 1] + ") failed");
        InstallFixture f;
        c.prepare(f);
        const fs::path next = f.WriteSeaPackage();
        ExpectFailureHonest(f, next, n, beforeInstalled, before, clean.killedOne, clean);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FailedAtEachChange,
    ::testing::Values(InstallCase{"FirstInstall", "first install", FirstInstall, false},
                      InstallCase{"FirstInstallOfManySmallFiles",
                                  "first install of many small files", AddManySmallFiles, false},
                      InstallCase{"Reinstall", "reinstall over an earlier version",
                                  PrepareReinstall, false}
#ifndef _WIN32
                      ,
                      InstallCase{"ReinstallOverALink",
                                  "reinstall over a link where the package has a folder",
                                  PrepareReinstallOverALink, false}
#endif
                      ),
    NameOf);

#ifndef _WIN32
// Whether the killed install was done (killed once its commit point was
// passed) or is undone.
class FailedMendingAtEachChange : public ::testing::TestWithParam<bool> {};

// Each change of the install that mends a killed one fails: killed before
// its commit was done and after. Whatever the failure left, the install
// after it is clean. (Not under wine, where each kill starts a process and
// the kill tests take minutes already.)
TEST_P(FailedMendingAtEachChange, LeavesItForTheNextInstall)
{
    const bool done = GetParam();
    InstallFixture reference;
    PrepareReinstall(reference);
    const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
    const int lastReplacement = LastReplacement(ChangesOfAnInstall(reference));
    ASSERT_GT(lastReplacement, 1);
    const int killedAt = done ? lastReplacement + 1 : lastReplacement;
    // The changes of the mending and the next install, counted on a
    // copy of the killed install's leftovers.
    std::vector<std::string> changes;
    {
        InstallFixture f;
        PrepareReinstall(f);
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, killedAt));
        ASSERT_TRUE(fs::exists(f.humwell / "data" / ".humwell-install-journal"));
        g_changes.clear();
        g_installThread = std::this_thread::get_id();
        SetChangeObserver(RecordChange);
        LogCapture quiet;
        EXPECT_EQ(InstallAmbience(next, f.humwell).result, Result::Installed);
        SetChangeObserver(nullptr);
        changes = g_changes;
    }
    for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
        SCOPED_TRACE(std::string(done ? "done" : "undone") + " killed install, change "
                     + std::to_string(n) + " (" + changes[n - 1] + ") of its mending failed");
        InstallFixture f;
        PrepareReinstall(f);
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, killedAt));
        const InstallOutcome outcome = InstallFailingChange(next, f.humwell, n);
        if (outcome.result == Result::Installed) {
            EXPECT_EQ(WithoutTemporaryNames(Snapshot(f.humwell)),
                      done ? clean.killedOneThenNext : clean.nextOnly);
        } else {
            EXPECT_EQ(outcome.result, Result::Failed) << outcome.message;
        }
        // The install after it mends what is left and installs Sea again
        // over whatever made it in.
        LogCapture log;
        EXPECT_EQ(InstallAmbience(next, f.humwell).result, Result::Installed) << log.All();
        const TreeSnapshot now = Snapshot(f.humwell);
        EXPECT_EQ(TemporaryNamesIn(now), std::vector<std::string>());
        if (outcome.result != Result::Installed) {
            EXPECT_EQ(now, done ? clean.killedOneThenNext : clean.nextOnly)
                << testing::PrintToString(PathsOf(now));
        }
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(, FailedMendingAtEachChange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OfAnInstallKilledOnceDone"
                                               : "OfAnInstallKilledBeforeItsCommitPoint";
                         });

// Fails the changes of an install counted in `g_failingAt`, and records
// every change as RecordChange does.
std::vector<int> g_failingAt;

std::error_code RecordAndFailChanges(const char* change)
{
    const std::lock_guard<std::mutex> hold(g_changesLock);
    g_changes.emplace_back(change);
    const int n = static_cast<int>(g_changes.size());
    if (std::find(g_failingAt.begin(), g_failingAt.end(), n) != g_failingAt.end())
        return std::make_error_code(std::errc::io_error);
    return {};
}

// The changes in `failing` fail: the install's own changes, with its undo.
std::vector<std::string> ChangesOfAFailingInstall(const InstallFixture& f,
                                                  std::vector<int> failing, Result& result)
{
    g_changes.clear();
    g_failingAt = std::move(failing);
    SetChangeObserver(RecordAndFailChanges);
    LogCapture quiet;
    result = InstallAmbience(f.package, f.humwell).result;
    SetChangeObserver(nullptr);
    return g_changes;
}

// A failure once the list's new content is in place (the journal's record
// that the install is done) undoes the install, the list first. Where that
// undo stops, one of its changes failing too or the installer killed on the
// way, the next install undoes the rest: the journal says that the undoing
// began, so that a list still new beside files already removed is never
// taken for a finished install.
TEST(FailedChange, AnUndoStoppedAfterTheCommitPointIsFinishedByTheNextInstall)
{
    for (const auto& c : kFirstInstallAndReinstall) {
        InstallFixture reference(QuickFolder());
        c.prepare(reference);
        const TreeSnapshot before = Snapshot(reference.humwell);
        const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
        const std::vector<std::string> changes = ChangesOfAnInstall(reference);
        // The commit's record, after the list's rename and its folder's
        // flush.
        const int failAt = static_cast<int>(
            std::find(changes.begin() + LastReplacement(changes), changes.end(), "journal record")
            - changes.begin()) + 1;
        ASSERT_LT(failAt, static_cast<int>(changes.size())) << c.what;
        // The changes of the failing install, its undo's among them.
        std::vector<std::string> failed;
        {
            InstallFixture f(QuickFolder());
            c.prepare(f);
            Result result = Result::Installed;
            failed = ChangesOfAFailingInstall(f, {failAt}, result);
            EXPECT_EQ(result, Result::Failed) << c.what;
            EXPECT_EQ(Snapshot(f.humwell), before) << c.what;
        }
        ASSERT_GT(static_cast<int>(failed.size()), failAt + 2) << c.what << ": hardly an undo";
        for (int k = failAt + 1; k <= static_cast<int>(failed.size()); ++k) {
            for (const bool killed : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", the commit's record failed, then "
                             + (killed ? "killed before" : "failed") + " change "
                             + std::to_string(k) + " (" + failed[k - 1] + ")");
                InstallFixture f(QuickFolder());
                c.prepare(f);
                const fs::path next = f.WriteSeaPackage();
                if (killed) {
                    ASSERT_TRUE(InstallFailingThenKilledAt(f, {failAt}, k));
                    ExpectConsistent(f, before, clean.killedOne);
                } else {
                    Result result = Result::Installed;
                    ChangesOfAFailingInstall(f, {failAt, k}, result);
                    EXPECT_EQ(result, Result::Failed);
                }
                // Killed before the undoing is recorded, nothing is undone
                // yet: the install is as done as a kill after its commit
                // point leaves one, and the next install finishes it.
                const bool done = killed && k == failAt + 1;
                ExpectNextInstallIsClean(f, next, clean, done);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Flushes are changes the observer sees, so that the failure loops fail
// them too: as each file system's flush plan makes them (one flush of the
// whole file system, or a flush of each file and folder), each kind of
// flush before the install is told to be done fails the install, at its
// first and at its last, and leaves Humwell's folder as it was.
TEST(FailedChange, AFailedFlushOfEachKindFailsTheInstall)
{
    const struct {
        const char* what;
        FlushKind kind;
        std::vector<std::string> flushes;
    } cases[] = {
        {"the whole file system flushed", FlushKind::WholeFileSystem,
         {"flush journal", "flush folder", "flush file", "flush file system"}},
        {"each file and folder flushed", FlushKind::EachFileAndFolder,
         {"flush journal", "flush folder", "flush file"}},
    };
    struct KindForTests {
        explicit KindForTests(FlushKind kind) { FlushPlan::SetKindForTests(kind); }
        ~KindForTests() { FlushPlan::SetKindForTests(std::nullopt); }
    };
    for (const auto& c : cases) {
        const KindForTests forced(c.kind);
        InstallFixture reference(QuickFolder());
        PrepareSmallReinstall(reference);
        const TreeSnapshot before = Snapshot(reference.humwell);
        int beforeInstalled = 0;
        const std::vector<std::string> changes =
            ChangesOfAnInstall(reference, nullptr, &beforeInstalled);
        for (const std::string& flush : c.flushes) {
            std::vector<int> at;
            for (int n = 1; n <= beforeInstalled; ++n) {
                if (changes[n - 1] == flush)
                    at.push_back(n);
            }
            ASSERT_FALSE(at.empty()) << c.what << ": no " << flush << " before the success";
            for (const int n : {at.front(), at.back()}) {
                SCOPED_TRACE(std::string(c.what) + ", change " + std::to_string(n) + " (" + flush
                             + ") failed");
                InstallFixture f(QuickFolder());
                PrepareSmallReinstall(f);
                wxString logged;
                EXPECT_EQ(InstallFailingChange(f.package, f.humwell, n, &logged).result,
                          Result::Failed);
                EXPECT_TRUE(logged.Contains("error 5")) << logged;
                EXPECT_EQ(Snapshot(f.humwell), before);
            }
        }
    }
}

// Where the file system proves no identity (file_identity.h: FUSE such as
// bindfs here, FAT, exFAT), as install/README.md says of the mending there:
// it decides between finishing and undoing by the install's temporary
// names, puts back and removes under them what has the recorded numbers,
// and removes nothing under a final name. So after a kill and the next
// install, what clean installs leave is there exactly; what is there
// beside it is, where the killed install is undone, what it had put under
// final names (the new version's new files and folders, or a first
// install's unlisted ambience), and under a temporary name what a kill
// left before its record: each as the killed install made it, and named
// in the log.
class WithoutIdentities : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = MissingForMounts({"bindfs", "umount"}, {"/dev/fuse"});
        if (!missing.empty())
            GTEST_SKIP() << missing << " (the loops run on bindfs, which proves no identity)";
        m_mounted = std::make_unique<Mounted>(
            "bindfs " + ShellQuoted(m_below.path()) + " " + ShellQuoted(m_at.path()), m_at.path());
        ASSERT_TRUE(m_mounted->ok()) << "bindfs did not mount";
        // The file system must prove no identity, or these loops test nothing.
        WriteFile(m_at / "probe", "x");
        FileIdentity probe;
        ASSERT_FALSE(IdentityOf(m_at / "probe", probe));
        ASSERT_FALSE(probe.Provable()) << "bindfs passes the birth time on here";
        fs::remove(m_at / "probe");
    }
    // Each fixture in a folder of its own on the mount.
    fs::path Where() const { return m_at.path(); }

private:
    TempDir m_below, m_at;
    std::unique_ptr<Mounted> m_mounted;
};

// The next install after a kill on such a file system, as the comment
// above says; `killedOneDone` where the kill came past the commit point.
void ExpectNextInstallMendsWithoutIdentities(const InstallFixture& f, const fs::path& next,
                                             const CleanOutcomes& clean, bool killedOneDone)
{
    const bool leftovers = fs::exists(f.humwell / "data" / ".humwell-install-journal");
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(next, f.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    EXPECT_TRUE(log.errors().empty()) << log.All();
    if (leftovers) {
        // The way the mending decided, which its names alone tell here.
        EXPECT_TRUE(log.All().Contains(killedOneDone ? "stopped after it had finished"
                                                     : "stopped before it had finished"))
            << log.All();
    }
    const TreeSnapshot expected = killedOneDone ? clean.killedOneThenNext : clean.nextOnly;
    const TreeSnapshot now = Snapshot(f.humwell);
    for (const auto& [path, entry] : expected) {
        const auto found = now.find(path);
        EXPECT_TRUE(found != now.end() && found->second == entry)
            << path << " is not as a clean install leaves it";
    }
    for (const auto& [path, entry] : now) {
        if (expected.count(path))
            continue;
        const bool temporary = path.find(".humwell-install-") != std::string::npos;
        const auto made = clean.killedOne.find(path);
        EXPECT_TRUE(temporary || (!killedOneDone && made != clean.killedOne.end()
                                  && made->second == entry))
            << path << " is there, but neither a clean install's nor the killed install's";
        // The log names it, or the folder it is in (which the mending left
        // as a whole).
        bool named = false;
        for (fs::path shown = path; !shown.empty() && !named; shown = shown.parent_path())
            named = log.All().Contains(Text(shown.filename()) + " was left as it is");
        EXPECT_TRUE(named) << path << " was left without a word" << log.All();
    }
}

// Every change of a first install and of a reinstall on such a file system,
// killed just before it, then another ambience installed. The kills at the
// rename of the list's new content and just after it tell whether the
// mending decides by both of the list's temporary names.
TEST_F(WithoutIdentities, KilledAtEachChangeTheListedAmbienceIsTheOldOrTheNewVersion)
{
    for (const auto& c : kFirstInstallAndReinstall) {
        InstallFixture reference(Where());
        c.prepare(reference);
        const TreeSnapshot before = Snapshot(reference.humwell);
        const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
        const std::vector<std::string> changes = ChangesOfAnInstall(reference);
        const int lastReplacement = LastReplacement(changes);
        ASSERT_GT(lastReplacement, 0) << c.what;
        for (const int n : KillPointsOf(changes)) {
            SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n)
                         + " (" + changes[n - 1] + ")");
            InstallFixture f(Where());
            c.prepare(f);
            const fs::path next = f.WriteSeaPackage();
            ASSERT_TRUE(InstallKilledAt(f, n));
            ExpectConsistent(f, before, clean.killedOne);
            ExpectNextInstallMendsWithoutIdentities(f, next, clean, n > lastReplacement);
            if (HasFailure())
                return;
        }
    }
}

// A mending on such a file system killed at each of its changes, of an
// install killed inside its commit and of one killed once its list was in
// place: the next install carries it on the way it decided, which it
// recorded before its first change (the names it decided by are gone once
// it began).
TEST_F(WithoutIdentities, AKilledMendingIsCarriedOnTheWayItDecided)
{
    InstallFixture reference(Where());
    PrepareSmallReinstall(reference);
    const TreeSnapshot before = Snapshot(reference.humwell);
    const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
    const std::vector<std::string> first = ChangesOfAnInstall(reference);
    const int lastReplacement = LastReplacement(first);
    int inCommit = 0; // some old files kept, some new ones in place
    for (int i = 0, replaces = 0; i < static_cast<int>(first.size()); ++i) {
        if (first[i] == "replace" && ++replaces == 2)
            inCommit = i + 1;
    }
    ASSERT_GT(inCommit, 0);
    ASSERT_LT(inCommit, lastReplacement);
    const struct {
        const char* what;
        int killedAt;
        bool done;
    } cases[] = {
        {"killed inside its commit", inCommit, false},
        {"killed once its list was in place", lastReplacement + 1, true},
    };
    for (const auto& c : cases) {
        InstallFixture probe(Where());
        PrepareSmallReinstall(probe);
        ASSERT_TRUE(InstallKilledAt(probe, c.killedAt)) << c.what;
        const std::vector<std::string> second = ChangesOfAnInstall(probe);
        const int mending = static_cast<int>(
            std::find(second.begin(), second.end(), "journal made") - second.begin());
        ASSERT_GT(mending, 2) << c.what << ": the mending made hardly a change";
        for (int m = 1; m <= mending; ++m) {
            SCOPED_TRACE(std::string(c.what) + ", mending killed before change "
                         + std::to_string(m) + " (" + second[m - 1] + ")");
            InstallFixture f(Where());
            PrepareSmallReinstall(f);
            const fs::path next = f.WriteSeaPackage();
            ASSERT_TRUE(InstallKilledAt(f, c.killedAt));
            ASSERT_TRUE(InstallKilledAt(f, m));
            ExpectConsistent(f, before, clean.killedOne);
            ExpectNextInstallMendsWithoutIdentities(f, next, clean, c.done);
            if (HasFailure())
                return;
        }
    }
}

// Each change of a first install and of a reinstall on such a file system
// fails, each flush of each file and folder among them: as on any other.
TEST_F(WithoutIdentities, FailedAtEachChangeHumwellIsAsItWasOrInstalled)
{
    for (const auto& c : kFirstInstallAndReinstall) {
        InstallFixture reference(Where());
        c.prepare(reference);
        const TreeSnapshot before = Snapshot(reference.humwell);
        const CleanOutcomes clean = CleanOutcomesFor(reference, reference.WriteSeaPackage());
        int beforeInstalled = 0;
        const std::vector<std::string> changes =
            ChangesOfAnInstall(reference, nullptr, &beforeInstalled);
        EXPECT_NE(std::find(changes.begin(), changes.end(), "flush file"), changes.end())
            << c.what << ": no file flushed by itself";
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            SCOPED_TRACE(std::string(c.what) + ", change " + std::to_string(n) + " ("
                         + changes[n - 1] + ") failed");
            InstallFixture f(Where());
            c.prepare(f);
            const fs::path next = f.WriteSeaPackage();
            ExpectFailureHonest(f, next, n, beforeInstalled, before, clean.killedOne, clean);
            if (HasFailure())
                return;
        }
    }
}
#endif

} // namespace
