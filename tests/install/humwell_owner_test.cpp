// An install run as root (sudo) into a Humwell folder that belongs to its
// user and is shared with a group: what the install makes is that user's
// and that group's, with the modes the user's own install of the same
// package gives; the list keeps its owner, group and mode; the user installs
// again afterwards; and an install killed at any change is mended to
// exactly the old or the new version, every entry still the user's. The
// user is uid 65534 (nobody) through setpriv, the group gid 100: these need
// root. POSIX only.

#include "install/commit/killed_install_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/install_ambience.h"
#include "tests/install/killed_install.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

constexpr uid_t kUser = 65534;
constexpr gid_t kSharedGroup = 100;
constexpr gid_t kOtherGroup = 200;

// `command` as one line for a shell run as the folder's user, with the
// shared group as his own.
std::string AsTheUser(const std::string& command)
{
    return "setpriv --reuid=" + std::to_string(kUser) + " --regid=" + std::to_string(kSharedGroup)
        + " --clear-groups sh -c " + ShellQuoted(command);
}

std::string WhyNotHere()
{
    if (::geteuid() != 0)
        return "needs root, to install as root and to be another user through setpriv";
    if (std::system(AsTheUser("true").c_str()) != 0)
        return "setpriv cannot run a command as uid 65534 here";
    return {};
}

// The installer run as the user, in a process of its own: its log, its
// message and at last its outcome (Installed, Refused, Failed).
std::string InstallAsTheUser(const InstallFixture& f)
{
    const std::string command = ShellQuoted(TRACED_INSTALL_PROGRAM) + " file-system "
        + ShellQuoted(f.package) + " " + ShellQuoted(f.humwell) + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(AsTheUser(command).c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

bool Installed(const std::string& output)
{
    return output.size() >= 10 && output.compare(output.size() - 10, 10, "Installed\n") == 0;
}

void Own(const fs::path& path, uid_t owner, gid_t group, mode_t mode)
{
    if (::lchown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        ADD_FAILURE() << path << ": " << std::strerror(errno);
}

// Humwell's folder as its user has it, shared with a group: his, the list
// readable by the group alone, the top folders writable by the group, setgid
// where `setgid`. The fixture's folders let him reach it and read the
// package.
void ShareWithGroup(InstallFixture& f, bool setgid)
{
    Own(f.root.path(), 0, 0, 0755);
    Own(f.humwell, kUser, kSharedGroup, 0755);
    Own(f.humwell / "Humwell.exe", kUser, kSharedGroup, 0644);
    for (const char* top : {"data", "images", "audio"})
        Own(f.humwell / top, kUser, kSharedGroup, setgid ? 02775 : 0775);
    Own(f.humwell / "data" / "descriptor.lst", kUser, kSharedGroup, 0640);
}

// Every entry in `folder`, by its path relative to it, and its owner and
// group.
std::map<std::string, std::pair<uid_t, gid_t>> OwnersIn(const fs::path& folder)
{
    std::map<std::string, std::pair<uid_t, gid_t>> owners;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat status;
        if (::lstat(it->path().c_str(), &status) != 0)
            ADD_FAILURE() << it->path() << ": " << std::strerror(errno);
        owners[Text(it->path().lexically_relative(folder))] = {status.st_uid, status.st_gid};
    }
    return owners;
}

// The entries of `folder` that are not the user's and the shared group's,
// but for those in `otherGroupsFolder` (relative to `folder`), which belong
// to the other group.
std::vector<std::string> NotTheUsers(const fs::path& folder, const std::string& otherGroupsFolder = {})
{
    std::vector<std::string> found;
    for (const auto& [path, owner] : OwnersIn(folder)) {
        const bool other = !otherGroupsFolder.empty()
            && (path == otherGroupsFolder || path.rfind(otherGroupsFolder + "/", 0) == 0);
        if (owner != std::make_pair(kUser, other ? kOtherGroup : kSharedGroup))
            found.push_back(path + " " + std::to_string(owner.first) + ":"
                            + std::to_string(owner.second));
    }
    return found;
}

// A first install, or a reinstall over a first one run as root (nested new
// folders, changed, unchanged and new files, a link: PrepareReinstall).
struct Shared {
    const char* what;
    bool setgid;
    bool reinstall;
    // A folder of the installed ambience made setgid with another group
    // before the reinstall: what is made in it keeps the group the system
    // gives there, the folder's, as the user's own files do.
    const char* otherGroupsFolder = "";
};

void Prepare(InstallFixture& f, const Shared& c)
{
    ShareWithGroup(f, c.setgid);
    if (c.reinstall)
        PrepareReinstall(f);
    if (*c.otherGroupsFolder)
        Own(f.humwell / c.otherGroupsFolder, kUser, kOtherGroup, 02775);
}

const Shared kCases[] = {
    {"first install, setgid top folders", true, false},
    {"reinstall, setgid top folders", true, true},
    {"first install, plain top folders", false, false},
    {"reinstall, plain top folders", false, true},
    {"reinstall into a setgid folder of another group", false, true, "audio/Rain/far"},
};

// What root makes is the user's and the group's (the group the top folders
// have, setgid or not; in a setgid folder that folder's), with the very
// modes and contents the user's own install gives; the list keeps its
// owner, group and mode. The user then installs the same package again,
// which a root install used to stop with "Permission denied" in the folders
// it made.
TEST(InstallAsRoot, GivesWhatItMakesToTheOwnerOfHumwellsFolder)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    for (const Shared& c : kCases) {
        SCOPED_TRACE(c.what);
        InstallFixture f, users;
        Prepare(f, c);
        Prepare(users, c);
        {
            LogCapture log;
            const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
            ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        }
        EXPECT_EQ(NotTheUsers(f.humwell, c.otherGroupsFolder), std::vector<std::string>());
        struct stat list;
        ASSERT_EQ(::stat((f.humwell / "data" / "descriptor.lst").c_str(), &list), 0);
        EXPECT_EQ(list.st_mode & 07777, 0640u);

        const std::string output = InstallAsTheUser(users);
        ASSERT_TRUE(Installed(output)) << output;
        EXPECT_EQ(Snapshot(f.humwell), Snapshot(users.humwell));
        EXPECT_EQ(OwnersIn(f.humwell), OwnersIn(users.humwell));

        const TreeSnapshot asRoot = Snapshot(f.humwell);
        const std::string again = InstallAsTheUser(f);
        EXPECT_TRUE(Installed(again)) << again;
        EXPECT_EQ(Snapshot(f.humwell), asRoot);
        EXPECT_EQ(NotTheUsers(f.humwell, c.otherGroupsFolder), std::vector<std::string>());
    }
}

// As root, an entry the system will not give to the folder's owner fails the
// install, which is undone and says why, rather than leave root's entries in
// the user's folder: the first call that gives a file or folder away, a
// later one, or the one that gives a link away, fails as a file system that
// keeps no other owner would (strace's fault injection, in an install of its
// own process).
TEST(InstallAsRoot, AnEntryTheSystemWillNotGiveAwayFailsTheInstall)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        const char* call;
        int when;
    } cases[] = {
        {"the first entry given away", "fchown", 1},
        {"a later one", "fchown", 6},
        {"a link", "fchownat", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        Prepare(f, {"reinstall", false, true});
        const TreeSnapshot before = Snapshot(f.humwell);
        const auto ownersBefore = OwnersIn(f.humwell);
        const TempDir work;
        const std::string command = std::string(STRACE_PROGRAM)
            + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -e trace=" + c.call + " -e inject="
            + c.call + ":error=EPERM:when=" + std::to_string(c.when) + " -o "
            + ShellQuoted(work / "trace") + " " + TRACED_INSTALL_PROGRAM + " file-system "
            + ShellQuoted(f.package) + " " + ShellQuoted(f.humwell) + " >"
            + ShellQuoted(work / "output") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string output = ReadFile(work / "output");
        const std::string trace = ReadFile(work / "trace");
        ASSERT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
        EXPECT_NE(output.find("Failed\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Operation not permitted"), std::string::npos) << output;
        EXPECT_EQ(Snapshot(f.humwell), before);
        EXPECT_EQ(OwnersIn(f.humwell), ownersBefore);
    }
}

std::mutex g_changesLock;
std::vector<std::string> g_changes;

std::error_code RecordChange(const char* change)
{
    const std::lock_guard<std::mutex> hold(g_changesLock);
    g_changes.emplace_back(change);
    return {};
}

// Where the many installs of the kill loop go: a memory file system, where a
// flush costs nothing, if there is one.
fs::path QuickFolder()
{
    std::error_code error;
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// The kill loop of a root install into the shared folder: killed before
// each change and mended by root's next mending, Humwell's folder is exactly
// as before (undone) or as the install leaves it (done), and every entry in
// it the user's and the group's: the mending takes what the killed install
// made for what it is, though the user, not root, owns it. The user's own
// install in between refuses, changing nothing, where root's journal is
// left, and goes through where none is.
TEST(InstallAsRoot, KilledAtEachChangeIsMendedToTheOldOrTheNewStillTheUsers)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        Shared shared;
        bool mendedByTheUser; // his install of the same package comes first
    } cases[] = {
        {{"first install", true, false}, false},
        {{"reinstall", true, true}, false},
        {{"reinstall, mended by the user", true, true}, true},
    };
    for (const auto& c : cases) {
        InstallFixture reference(QuickFolder());
        Prepare(reference, c.shared);
        const TreeSnapshot before = Snapshot(reference.humwell);
        {
            g_changes.clear();
            SetChangeObserver(RecordChange);
            LogCapture quiet;
            const Result result = InstallAmbience(reference.package, reference.humwell).result;
            SetChangeObserver(nullptr);
            ASSERT_EQ(result, Result::Installed) << c.shared.what;
        }
        const TreeSnapshot installed = Snapshot(reference.humwell);
        const std::vector<std::string> changes = g_changes;
        int listRenamed = 0; // the commit point: the last rename that keeps the old
        for (int i = 0; i < static_cast<int>(changes.size()); ++i) {
            if (changes[i] == "replace, the old kept")
                listRenamed = i + 1;
        }
        ASSERT_GT(listRenamed, 0) << c.shared.what;
        for (const int n : KillPointsOf(changes)) {
            SCOPED_TRACE(std::string(c.shared.what) + ", killed before change " + std::to_string(n)
                         + " (" + changes[n - 1] + ")");
            InstallFixture f(QuickFolder());
            Prepare(f, c.shared);
            ASSERT_TRUE(InstallKilledAt(f, n));
            bool done = n > listRenamed;
            if (c.mendedByTheUser) {
                // Root's journal, which the user's install cannot take up to
                // record its decision: refused before any change, in words;
                // root's next install finishes it. Without one, the user's
                // install goes through.
                const bool leftJournal = fs::exists(f.humwell / "data" / ".humwell-install-journal");
                const TreeSnapshot killed = Snapshot(f.humwell);
                const std::string output = InstallAsTheUser(f);
                if (leftJournal) {
                    EXPECT_NE(output.find("run by root"), std::string::npos) << output;
                    EXPECT_NE(output.find("Refused\n"), std::string::npos) << output;
                    EXPECT_EQ(Snapshot(f.humwell), killed);
                } else {
                    ASSERT_TRUE(Installed(output)) << output;
                    done = true;
                }
            }
            {
                LogCapture log;
                EXPECT_EQ(MendKilledInstall(f.humwell).outcome, MendOutcome::Mended) << log.All();
            }
            const TreeSnapshot now = Snapshot(f.humwell);
            EXPECT_EQ(now, done ? installed : before) << testing::PrintToString(PathsOf(now));
            EXPECT_EQ(NotTheUsers(f.humwell), std::vector<std::string>());
            if (HasFailure())
                return;
        }
    }
}

} // namespace
