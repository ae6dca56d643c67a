// Humwell's list and the package's description are the two files an install
// reads whole. Whatever another user puts at their names (a FIFO, a link to
// a device or to a secret, a giant) refuses or fails the install at once,
// changes nothing and is never read through; the new list is made like the
// file read. Each install runs in a child process, so that one that hangs
// is stopped and told as a failure rather than holding the whole suite.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install/format/descriptor_list.h"
#include "install/format/package_description.h"
#include "install/install_ambience.h"
#include "install/progress/install_progress.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// What the child's install came to: its result, and what it said (its
// message, then its log). `hung` when it had not ended long after any
// install of the fixture's size does.
struct ChildOutcome {
    bool hung = false;
    bool ended = false;
    Result result = Result::Failed;
    bool humwellUnchanged = false;
    std::string said;
};

ChildOutcome InstallInChild(const InstallFixture& f, InstallProgress* progress = nullptr)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, progress);
        const wxString text = outcome.message + "\n" + log.All();
        const wxScopedCharBuffer said = text.utf8_str();
        const char report[2] = {static_cast<char>(outcome.result),
                                static_cast<char>(outcome.humwellUnchanged)};
        (void)!::write(pipeFds[1], report, sizeof report);
        (void)!::write(pipeFds[1], said.data(), said.length());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    // A guard, not a measure: an install that waits for a FIFO's writer
    // never ends by itself.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(pipeFds[0]);
            outcome.hung = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string report;
    char piece[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], piece, sizeof piece)) > 0;)
        report.append(piece, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    outcome.ended = WIFEXITED(status) && report.size() >= 2;
    if (outcome.ended) {
        outcome.result = static_cast<Result>(report[0]);
        outcome.humwellUnchanged = report[1] != 0;
        outcome.said = report.substr(2);
    }
    return outcome;
}

// A file of `size` bytes that takes no room on the disk.
void MakeSparseFile(const fs::path& file, std::uint64_t size)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// What another user could put at a name: each makes it at `at`, with
// `secret` a file of root's outside both folders.
struct PlacedThing {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& secret, std::uint64_t largest)> place;
    const char* reason; // as the refusal words it
};

const PlacedThing kPlacedThings[] = {
    {"a FIFO",
     [](const fs::path& at, const fs::path&, std::uint64_t) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
     },
     "is not a plain file"},
    {"a link to /dev/zero",
     [](const fs::path& at, const fs::path&, std::uint64_t) { fs::create_symlink("/dev/zero", at); },
     "is a link"},
    {"a link to a secret file",
     [](const fs::path& at, const fs::path& secret, std::uint64_t) {
         fs::create_symlink(secret, at);
     },
     "is a link"},
    {"a giant sparse file",
     [](const fs::path& at, const fs::path&, std::uint64_t largest) {
         MakeSparseFile(at, largest + 1);
     },
     "is larger than"},
    {"a folder",
     [](const fs::path& at, const fs::path&, std::uint64_t) { fs::create_directory(at); },
     "is not a plain file"},
};

fs::path WriteSecret(const InstallFixture& f)
{
    const fs::path secret = f.root / "secret";
    WriteFile(secret, "Secret:root.dat\r\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    return secret;
}

TEST(FilesReadWhole, WhatStandsAtTheListsNameRefusesTheInstallAtOnce)
{
    for (const PlacedThing& thing : kPlacedThings) {
        SCOPED_TRACE(thing.what);
        InstallFixture f;
        const fs::path secret = WriteSecret(f);
        const fs::path list = f.humwell / kDescriptorListPath;
        fs::remove(list);
        thing.place(list, secret, kLargestDescriptorList);
        const TreeSnapshot humwell = Snapshot(f.humwell), package = Snapshot(f.package);
        const ChildOutcome outcome = InstallInChild(f);
        ASSERT_FALSE(outcome.hung) << "the install waited on what is at the list's name";
        ASSERT_TRUE(outcome.ended) << "the install crashed";
        EXPECT_EQ(outcome.result, Result::Refused);
        EXPECT_NE(outcome.said.find(std::string("descriptor.lst cannot be used: it ") + thing.reason),
                  std::string::npos)
            << outcome.said;
        EXPECT_EQ(Snapshot(f.humwell), humwell);
        EXPECT_EQ(Snapshot(f.package), package);
        EXPECT_EQ(ReadFile(secret), "Secret:root.dat\r\n");
    }
}

TEST(FilesReadWhole, WhatStandsAtTheDescriptionsNameRefusesTheInstallAtOnce)
{
    for (const PlacedThing& thing : kPlacedThings) {
        SCOPED_TRACE(thing.what);
        InstallFixture f;
        const fs::path secret = WriteSecret(f);
        const fs::path description = f.package / kPackageDescriptionFileName;
        fs::remove(description);
        thing.place(description, secret, kLargestPackageDescription);
        const TreeSnapshot humwell = Snapshot(f.humwell);
        const ChildOutcome outcome = InstallInChild(f);
        ASSERT_FALSE(outcome.hung) << "the install waited on what is at the description's name";
        ASSERT_TRUE(outcome.ended) << "the install crashed";
        EXPECT_EQ(outcome.result, Result::Refused);
        EXPECT_NE(outcome.said.find(std::string("humwellinst.info could not be read: it ")
                                    + thing.reason),
                  std::string::npos)
            << outcome.said;
        EXPECT_EQ(Snapshot(f.humwell), humwell);
    }
}

// The list swapped once the checks have passed, while the files are being
// copied: the install reads nothing through it, fails, and is undone.
class SwapsTheListOnFirstFile : public InstallProgress {
public:
    std::function<void()> swap;
    void OnFile(const fs::path&) override
    {
        if (swap) {
            swap();
            swap = nullptr;
        }
    }
};

TEST(FilesReadWhole, AListSwappedDuringTheCopyFailsTheInstallAndIsNotReadThrough)
{
    for (const PlacedThing& thing : kPlacedThings) {
        SCOPED_TRACE(thing.what);
        InstallFixture f;
        const fs::path secret = WriteSecret(f);
        const fs::path list = f.humwell / kDescriptorListPath;
        const std::vector<std::string> before = PathsOf(Snapshot(f.humwell));
        SwapsTheListOnFirstFile progress;
        progress.swap = [&] {
            fs::remove(list);
            thing.place(list, secret, kLargestDescriptorList);
        };
        const ChildOutcome outcome = InstallInChild(f, &progress);
        ASSERT_FALSE(outcome.hung) << "the install waited on what is at the list's name";
        ASSERT_TRUE(outcome.ended) << "the install crashed";
        EXPECT_EQ(outcome.result, Result::Failed);
        EXPECT_TRUE(outcome.humwellUnchanged);
        EXPECT_NE(outcome.said.find("descriptor.lst"), std::string::npos) << outcome.said;
        // The child's swap happened in its own memory only; on the disk the
        // thing is at the list's name, and nothing of the install remains.
        EXPECT_EQ(PathsOf(Snapshot(f.humwell)), before);
        EXPECT_TRUE(TemporaryNamesIn(f.humwell / "data").empty());
        EXPECT_EQ(ReadFile(secret), "Secret:root.dat\r\n");
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(list, error))) {
            EXPECT_EQ(fs::read_symlink(list), thing.what == std::string("a link to /dev/zero")
                                                  ? fs::path("/dev/zero")
                                                  : secret);
        }
    }
}

// The new list is the old one's in mode, owner and group, where only root
// may give a file away.
TEST(FilesReadWhole, TheNewListHasTheOldListsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give the new list another owner";
    InstallFixture f;
    const fs::path list = f.humwell / kDescriptorListPath;
    ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
    LogCapture log;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed) << log.All();
    struct stat status;
    ASSERT_EQ(::lstat(list.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

} // namespace
