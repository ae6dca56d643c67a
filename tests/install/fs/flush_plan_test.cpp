// The flush plan opens the folders it flushes by their names: what another
// user puts at such a name since is never waited on.

#include "install/fs/flush_plan.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/fs/file_io.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// In a child process that an alarm ends should it wait on the FIFO: the
// flush of a folder changed, now a FIFO, and the flush of that folder by
// name, end at once.
TEST(FlushPlan, AFifoAtAChangedFoldersNameIsNotWaitedOn)
{
    TempDir dir;
    fs::create_directories(dir / "audio");
    ASSERT_EQ(::mkfifo((dir / "audio" / "staged").c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60); // a guard, not a measure
        FlushPlan plan;
        FlushPlan::SetKindForTests(FlushKind::EachFileAndFolder);
        plan.FolderChanged(dir / "audio" / "staged");
        plan.FolderChanged(dir / "audio");
        const bool planFlushed = !plan.MakeDurable();
        const bool fifoRefused = static_cast<bool>(FlushFolder(dir / "audio" / "staged"));
        ::_exit(planFlushed && fifoRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "waited on the FIFO until the alarm";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the plan's flush failed, or the FIFO was flushed as a folder";
}

} // namespace
