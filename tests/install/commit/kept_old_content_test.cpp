// Reinstalls over earlier files: the old content of each replaced file is
// kept by a second link to it or, where the file system has no hard links,
// by a copy. CTest runs these a second time under strace, which refuses
// every link call with one of the errors such a file system gives and says
// so in AMBIENCE_TEST_LINKS_REFUSED (tests/CMakeLists.txt), so that the
// copies are really made; the kill tests run there too. POSIX only: strace,
// and the immutable flag that makes a commit fail half-way.

#include "install/install_ambience.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

const char* LinksRefused()
{
    return std::getenv("AMBIENCE_TEST_LINKS_REFUSED");
}

std::atomic<int> g_keptByCopy{0}, g_replaced{0};

std::error_code CountKeeping(const char* change)
{
    if (std::strcmp(change, "keep old by copy") == 0)
        ++g_keptByCopy;
    else if (std::strcmp(change, "replace, the old kept") == 0)
        ++g_replaced;
    return {};
}

// Counts how the old files of the installs in its lifetime were kept.
class KeepingCounter {
public:
    KeepingCounter()
    {
        g_keptByCopy = 0;
        g_replaced = 0;
        SetChangeObserver(CountKeeping);
    }
    ~KeepingCounter() { SetChangeObserver(nullptr); }
    int keptByCopy() const { return g_keptByCopy; }
    int replaced() const { return g_replaced; }
};

// Humwell's folder as it was, with the second version's files in place of
// the first's and beside them; the list, which names the ambience already,
// keeps its bytes (replaced all the same: its rename is the commit point).
TreeSnapshot AfterReinstall(const InstallFixture& f, const TreeSnapshot& before)
{
    TreeSnapshot expected = before;
    for (const auto& [path, entry] : Snapshot(f.package / "Rain"))
        expected["audio/Rain/" + path] = entry;
    expected["data/rain.dat"] = Snapshot(f.package / "data").at("rain.dat");
    expected["images/rain.png"] = Snapshot(f.package / "images").at("rain.png");
    return expected;
}

TEST(KeptOldContent, AReinstallPutsEveryNewFileInPlaceByteForByte)
{
    InstallFixture f;
    PrepareReinstall(f);
    const TreeSnapshot before = Snapshot(f.humwell);

    KeepingCounter keeping;
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    ASSERT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
    EXPECT_TRUE(log.All().empty()) << log.All();
    EXPECT_EQ(Snapshot(f.humwell), AfterReinstall(f, before));
    EXPECT_GT(keeping.replaced(), 5);
    if (LinksRefused())
        EXPECT_EQ(keeping.keptByCopy(), keeping.replaced()) << "links refused with " << LinksRefused();
    else
        EXPECT_EQ(keeping.keptByCopy(), 0);
}

// The list cannot be replaced: the commit fails at its last step, once
// every other old file has been kept and replaced, and all of them go back.
// The ambience is listed already, and its list is replaced all the same.
TEST(KeptOldContent, AFailedReinstallPutsBackEveryOldFileByteForByte)
{
    InstallFixture f;
    PrepareReinstall(f);
    const TreeSnapshot before = Snapshot(f.humwell);
    StuckFile list(f.humwell / "data" / "descriptor.lst");
    if (!list.Stick())
        GTEST_SKIP() << "cannot make a file stick here";

    KeepingCounter keeping;
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    list.Release();
    EXPECT_EQ(outcome.result, Result::Failed);
    EXPECT_TRUE(outcome.humwellUnchanged) << log.All();
    EXPECT_TRUE(log.All().Contains("can't commit changes")) << log.All();
    EXPECT_EQ(Snapshot(f.humwell), before);
    EXPECT_GT(keeping.replaced(), 5);
    // A stuck file refuses a second link by itself, so the list's old
    // content is always kept by a copy.
    if (LinksRefused())
        EXPECT_EQ(keeping.keptByCopy(), keeping.replaced()) << "links refused with " << LinksRefused();
    else
        EXPECT_EQ(keeping.keptByCopy(), 1);
}

} // namespace
