// Another local user who can write in Humwell's folder swaps the folders an
// install works in for links to folders of their own while it runs: the
// install is paused just before one of its changes (the change observer
// blocks), the folders are swapped, and it goes on. Nothing outside
// Humwell's folder may change, and no install may say it succeeded unless
// it stands installed. On Windows the links are symbolic links to folders
// (under wine POSIX ones, which it shows as reparse points).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/file_io.h"
#include "install/install_ambience.h"
#include "install/progress/install_progress.h"
#include "tests/install/killed_install.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// Where the swapped folders go, and the folders of another user's that the
// links lead to, each holding names the install might meet there.
struct Swapper {
    fs::path humwell, moved, outside;
    int swaps = 0;

    // Every real folder below Humwell's top folders (or those named
    // `only`), deepest first, becomes a link to a folder of its own outside;
    // the folder itself is moved out of Humwell's folder's way.
    void SwapAll(const std::vector<std::string>& only = {})
    {
        std::vector<fs::path> folders;
        for (const char* top : {"data", "images", "audio"}) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(humwell / top, error), end;
                 !error && it != end; it.increment(error)) {
                // (libstdc++ on Windows takes no link for one, and goes into it.)
                std::error_code linkError;
                if (IsLink(it->path(), linkError) || linkError) {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_directory())
                    continue;
                const std::string relative = Text(it->path().lexically_relative(humwell));
                if (only.empty() || std::find(only.begin(), only.end(), relative) != only.end())
                    folders.push_back(it->path());
            }
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            const std::string n = std::to_string(swaps++);
            std::error_code error;
            fs::rename(*it, moved / n, error);
            if (error)
                continue;
            WriteFile(outside / n / "victim.wav", "another user's");
            WriteFile(outside / n / "Rain" / "drops.wav", "another user's");
            WriteFile(outside / n / "extra" / "x.wav", "another user's");
            if (!MakeFolderLink(*it, outside / n))
                ADD_FAILURE() << "no link at " << *it;
        }
    }
};

std::mutex g_lock;
std::atomic<int> g_seen{0};
int g_swapAt = 0;
const char* g_swapAtName = nullptr;
Swapper* g_swapper = nullptr;
std::vector<std::string> g_swapOnly;
std::atomic<bool> g_installed{false}, g_swappedAfterInstalled{false};
int g_failAt = 0; // fails this change, and swaps only after it
bool g_failed = false;
std::vector<std::string> g_names;

// Pauses the install just before its `g_swapAt`th change (or the first one
// named `g_swapAtName`), on whichever thread makes it, while the folders
// are swapped.
std::error_code SwapBeforeChange(const char* change)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    if (!g_swapper)
        return {};
    if (g_failAt && ++g_seen == g_failAt) {
        g_failed = true;
        return std::make_error_code(std::errc::io_error);
    }
    const bool named = g_swapAtName && std::strcmp(change, g_swapAtName) == 0
        && (!g_failAt || g_failed);
    if ((g_swapAtName && named) || (!g_swapAtName && ++g_seen == g_swapAt)) {
        g_swappedAfterInstalled = g_installed.load();
        const int before = g_swapper->swaps;
        g_swapper->SwapAll(g_swapOnly);
        // A change found by its name waits for a folder to swap.
        if (!g_swapAtName || g_swapper->swaps > before)
            g_swapper = nullptr;
    }
    return {};
}

// The copy threads make changes too.
std::error_code CountChange(const char* change)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    ++g_seen;
    g_names.emplace_back(change);
    return {};
}

class InstalledWatch : public InstallProgress {
public:
    void OnInstalled() override { g_installed = true; }
};

// The other user's folders hold exactly what they were given.
void ExpectOutsideUntouched(const Swapper& swapper)
{
    for (int k = 0; k < swapper.swaps; ++k) {
        const fs::path theirs = swapper.outside / std::to_string(k);
        EXPECT_EQ(PathsOf(Snapshot(theirs)),
                  (std::vector<std::string>{"Rain", "Rain/drops.wav", "extra", "extra/x.wav",
                                            "victim.wav"}))
            << theirs;
        EXPECT_EQ(ReadFile(theirs / "victim.wav"), "another user's");
        EXPECT_EQ(ReadFile(theirs / "Rain" / "drops.wav"), "another user's");
    }
}

struct Swapped {
    InstallOutcome outcome;
    bool afterInstalled = false;
};

// Installs `f.package`, swapping the folders (`only` those, if named) just
// before change `n`, or the first change named `name`.
Swapped InstallSwappingAt(InstallFixture& f, Swapper& swapper, int n, const char* name = nullptr,
                          const std::vector<std::string>& only = {}, int failAt = 0)
{
    g_seen = 0;
    g_failAt = failAt;
    g_failed = false;
    g_swapAt = n;
    g_swapAtName = name;
    g_swapOnly = only;
    g_installed = false;
    g_swappedAfterInstalled = false;
    g_swapper = &swapper;
    SetChangeObserver(SwapBeforeChange);
    InstalledWatch watch;
    LogCapture quiet;
    Swapped result{InstallAmbience(f.package, f.humwell, &watch), false};
    SetChangeObserver(nullptr);
    result.afterInstalled = g_swappedAfterInstalled;
    g_swapper = nullptr;
    g_failAt = 0;
    return result;
}

int ChangesOfAnInstall(const InstallFixture& f)
{
    TempDir copy;
    fs::copy(f.humwell, copy / "humwell", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    g_seen = 0;
    g_names.clear();
    SetChangeObserver(CountChange);
    LogCapture quiet;
    EXPECT_EQ(InstallAmbience(f.package, copy / "humwell").result, Result::Installed);
    SetChangeObserver(nullptr);
    return g_seen;
}

// The outcome is honest: Installed only where the ambience stands in
// Humwell's folder as the package has it, its folder a real one.
void ExpectHonest(const InstallFixture& f, const Swapped& swapped)
{
    if (swapped.outcome.result != Result::Installed || swapped.afterInstalled)
        return;
    const fs::path rain = f.humwell / "audio" / "Rain";
    std::error_code error;
    EXPECT_FALSE(IsLink(rain, error)) << error.message();
    EXPECT_EQ(Snapshot(rain), Snapshot(f.package / "Rain"));
    EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
}

// At every change of a first install and of a reinstall, every folder on
// the install's way below the top folders is swapped for a link to another
// user's folder: nothing there changes, and no install that does not stand
// says it succeeded.
TEST(SwappedFolder, NoSwapAtAnyChangeReachesOutsideOrPassesForSuccess)
{
    const struct {
        const char* what;
        void (*prepare)(InstallFixture&);
    } cases[] = {
        {"first install", [](InstallFixture&) {}},
        {"reinstall over an earlier version", PrepareReinstall},
    };
    for (const auto& c : cases) {
        InstallFixture reference;
        c.prepare(reference);
        const int changes = ChangesOfAnInstall(reference);
        ASSERT_GT(changes, 5) << c.what;
        int failed = 0, swappedAt = 0;
        for (int n = 1; n <= changes; ++n) {
            SCOPED_TRACE(std::string(c.what) + ", swapped before change " + std::to_string(n));
            InstallFixture f;
            c.prepare(f);
            Swapper swapper{f.humwell, f.root / "moved", f.root / "outside"};
            fs::create_directories(swapper.moved);
            fs::create_directories(swapper.outside);
            const Swapped swapped = InstallSwappingAt(f, swapper, n);
            swappedAt += swapper.swaps > 0;
            ExpectOutsideUntouched(swapper);
            ExpectHonest(f, swapped);
            failed += swapped.outcome.result != Result::Installed;
            if (HasFailure())
                return;
        }
        // Most changes come once there are folders to swap, and a swap
        // before the commit's end fails the install.
        EXPECT_GT(swappedAt, changes / 2) << c.what;
        EXPECT_GT(failed, swappedAt / 2) << c.what;
    }
}

// The ambience's temporary folder is moved away during the copy of its
// tree, and a link to another user's folder put in its place: the copy
// goes on into the folder it holds, but the commit does not give the link
// the ambience's name. The install fails, says why, and leaves Humwell's
// folder as it was.
TEST(SwappedFolder, TheAmbiencesTemporaryFolderSwappedDuringItsCopyFailsTheCommit)
{
    for (const char* at : {"make file", "copy piece"}) {
        SCOPED_TRACE(at);
        InstallFixture f;
        const TreeSnapshot before = Snapshot(f.humwell);
        Swapper swapper{f.humwell, f.root / "moved", f.root / "outside"};
        fs::create_directories(swapper.moved);
        fs::create_directories(swapper.outside);
        g_seen = 0;
        g_swapAt = 0;
        g_swapAtName = at;
        g_swapOnly = {};
        g_swapper = &swapper;
        SetChangeObserver(SwapBeforeChange);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        SetChangeObserver(nullptr);
        ASSERT_GE(swapper.swaps, 1) << "the temporary folder was not swapped";
        EXPECT_EQ(outcome.result, Result::Failed) << log.All();
        ExpectOutsideUntouched(swapper);
        // Wine follows every POSIX link to a folder it opens: the link at
        // the temporary name cannot be removed there, and stays (with the
        // journal, for the next install), nor can the copy always go on into
        // the folder moved away.
        if (UnderWine())
            continue;
        EXPECT_TRUE(log.All().Contains("replaced by another program")) << log.All();
        // The link at the temporary name is not what the install made
        // there: the undo leaves it, and says so, with the journal for the
        // next install. Everything else is as it was.
        TreeSnapshot now = Snapshot(f.humwell);
        now.erase("data/.humwell-install-journal");
        for (auto it = now.begin(); it != now.end();) {
            if (it->first.find(".humwell-install-") == std::string::npos) {
                ++it;
                continue;
            }
            EXPECT_EQ(it->second.type, fs::file_type::symlink) << it->first;
            EXPECT_TRUE(log.All().Contains(it->first.substr(it->first.rfind('/') + 1))
                        && log.All().Contains("was left as it is"))
                << log.All();
            it = now.erase(it);
        }
        EXPECT_EQ(now, before);
        // And the next install, with nobody swapping, is clean.
        LogCapture quiet;
        EXPECT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
        EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
    }
}

// The mending of a killed reinstall removes what the killed install put in
// place; a folder on the way to it swapped for a link to another user's
// tree just before the removal leaves that tree as it is. The same for the
// undo of a failed commit that had put a folder in place.
TEST(SwappedFolder, ASwapDuringTheMendingOrTheUndoRemovesNothingOutside)
{
    // Killed inside the commit of a reinstall: audio/Rain/extra (new) is in
    // place, the list is not, so the mending removes it.
    InstallFixture reference;
    PrepareReinstall(reference);
    WriteFile(reference.package / "Rain" / "extra" / "x.wav", "RIFF x");
    const struct {
        const char* what;
        std::vector<std::string> swapped;
    } cases[] = {
        {"the folder removed", {"audio/Rain/extra"}},
        {"the folder that holds it", {"audio/Rain"}},
    };
    for (const auto& c : cases) {
        int mendingsSwapped = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.what) + ", killed before change " + std::to_string(n));
            InstallFixture f;
            PrepareReinstall(f);
            WriteFile(f.package / "Rain" / "extra" / "x.wav", "RIFF x");
            if (!InstallKilledAt(f, n))
                break;
            // Only where the killed install left the new folder in place.
            std::error_code error;
            if (!fs::is_directory(fs::symlink_status(f.humwell / "audio" / "Rain" / "extra"))
                || !fs::exists(f.humwell / "data" / ".humwell-install-journal"))
                continue;
            Swapper swapper{f.humwell, f.root / "moved", f.root / "outside"};
            fs::create_directories(swapper.moved);
            fs::create_directories(swapper.outside);
            const Swapped swapped = InstallSwappingAt(f, swapper, 0, "remove", c.swapped);
            if (swapper.swaps == 0)
                continue; // nothing removed in this mending
            ++mendingsSwapped;
            ExpectOutsideUntouched(swapper);
            ExpectHonest(f, swapped);
            if (HasFailure())
                return;
        }
        EXPECT_GT(mendingsSwapped, 0) << c.what << ": no mending removed the new folder";
    }

    // The undo of a reinstall whose list could not be replaced, the last
    // change of its commit: each folder it put in place goes again.
    ChangesOfAnInstall(reference);
    const auto list = std::find(g_names.rbegin(), g_names.rend(), "replace, the old kept");
    ASSERT_NE(list, g_names.rend());
    const int failAt = static_cast<int>(g_names.rend() - list);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("undo, ") + c.what);
        InstallFixture f;
        PrepareReinstall(f);
        WriteFile(f.package / "Rain" / "extra" / "x.wav", "RIFF x");
        Swapper swapper{f.humwell, f.root / "moved", f.root / "outside"};
        fs::create_directories(swapper.moved);
        fs::create_directories(swapper.outside);
        const Swapped swapped = InstallSwappingAt(f, swapper, 0, "remove", c.swapped, failAt);
        EXPECT_EQ(swapped.outcome.result, Result::Failed);
        ASSERT_EQ(swapper.swaps, 1) << "nothing was swapped in the undo";
        ExpectOutsideUntouched(swapper);
    }
}

} // namespace
