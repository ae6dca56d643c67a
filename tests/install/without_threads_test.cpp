// An install where the system starts no thread (pthread_create fails with
// EAGAIN, as at RLIMIT_NPROC): the copy threads and the writes ahead are
// left out, and the install still ends as it would with them, installed,
// or failed and undone. tests/CMakeLists.txt runs these (with other
// install tests) under strace, which refuses every clone and clone3 and
// says so in AMBIENCE_TEST_THREADS_REFUSED; they run as ordinary installs
// otherwise.

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "install/copy/file_copy_pool.h"
#include "install/fs/held_folder.h"
#include "install/install_ambience.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

bool ThreadsRefused()
{
    return std::getenv("AMBIENCE_TEST_THREADS_REFUSED") != nullptr;
}

// Enough small files in new folders for the copy threads to be asked for,
// and more than one batch of them in one folder.
void AddManySmallFiles(const InstallFixture& f)
{
    for (int i = 0; i < 200; ++i)
        WriteFile(f.package / "Rain" / "many" / ("d" + std::to_string(i % 3))
                      / (std::to_string(i) + ".wav"),
                  std::string(std::size_t(i) * 37 + 1, char('a' + i % 26)));
}

// Without this the other cases would not show what they claim to.
TEST(WithoutThreads, TheSystemStartsNone)
{
    if (!ThreadsRefused())
        GTEST_SKIP() << "threads are started as usual here";
    EXPECT_THROW(std::thread([] {}).join(), std::system_error);
}

// A pool whose threads never started takes no copy, which no thread would
// ever make, and its wait ends at once instead of for ever.
TEST(WithoutThreads, APoolWithoutThreadsTakesNothing)
{
    if (!ThreadsRefused())
        GTEST_SKIP() << "threads are started as usual here";
    TempDir dir;
    WriteFile(dir / "from" / "a.wav", "a");
    fs::create_directory(dir / "to");
    std::error_code error;
    const HeldFolderPtr from = HeldFolder::OpenTop(dir / "from", error);
    const HeldFolderPtr to = HeldFolder::OpenTop(dir / "to", error);
    ASSERT_TRUE(from && to) << error.message();
    FileCopyPool pool;
    EXPECT_FALSE(pool.Running());
    EXPECT_FALSE(pool.Add(from, "a.wav", to, "a.wav"));
    EXPECT_FALSE(pool.Finish(nullptr));
    EXPECT_FALSE(pool.FirstFailure());
    EXPECT_FALSE(fs::exists(dir / "to" / "a.wav"));
}

TEST(WithoutThreads, ManySmallFilesAreInstalledByTheInstallsOwnThread)
{
    for (const bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "first install");
        InstallFixture f;
        AddManySmallFiles(f);
        if (reinstall) {
            ASSERT_NO_FATAL_FAILURE(PrepareReinstall(f));
        }
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
        EXPECT_EQ(ReadFile(f.humwell / "data" / "rain.dat"),
                  ReadFile(f.package / "data" / "rain.dat"));
        EXPECT_TRUE(TemporaryNamesIn(f.humwell / "audio").empty());
        EXPECT_TRUE(TemporaryNamesIn(f.humwell / "data").empty());
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
}

TEST(WithoutThreads, AFailedCopyAmongManyIsUndone)
{
    InstallFixture f;
    AddManySmallFiles(f);
    ASSERT_EQ(::mkfifo((f.package / "Rain" / "many" / "d1" / "pipe").c_str(), 0644), 0);
    const TreeSnapshot before = Snapshot(f.humwell);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    EXPECT_EQ(outcome.result, Result::Failed);
    EXPECT_TRUE(outcome.humwellUnchanged);
    EXPECT_EQ(Snapshot(f.humwell), before);
    EXPECT_TRUE(log.All().Contains("pipe")) << log.All();
}

} // namespace
