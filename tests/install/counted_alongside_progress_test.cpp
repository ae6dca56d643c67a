#include "install/counted_alongside_progress.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

class Calls : public InstallProgress {
public:
    std::vector<std::string> seen;
    void OnStart(std::uint64_t total) override { seen.push_back("start " + std::to_string(total)); }
    void OnFile(const fs::path& source) override { seen.push_back("file " + source.filename().string()); }
    void OnBytes(std::uint64_t done) override { seen.push_back("bytes " + std::to_string(done)); }
};

// Whether the count is still running when the copy reports or not, the
// receiver hears the total first, then the latest file and byte count from
// before it in the order they came, each once, then everything after.
TEST(CountedAlongsideProgress, TheTotalComesFirstAndTheLatestReportsFollowIt)
{
    TempDir dir;
    std::uint64_t treeBytes = 0;
    for (int i = 0; i < 2000; ++i) {
        WriteFile(dir / "tree" / std::to_string(i % 20) / std::to_string(i),
                  std::string(std::size_t(i % 50), 'x'));
        treeBytes += std::size_t(i % 50);
    }
    const struct {
        const char* what;
        bool bytesLast;
        std::vector<std::string> tail;
    } cases[] = {
        {"a byte count last", true, {"file b.wav", "bytes 200", "bytes 300"}},
        {"a file last", false, {"bytes 100", "file b.wav", "bytes 300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Calls receiver;
        {
            CountedAlongsideProgress progress(&receiver, 7, dir / "tree");
            progress.OnFile("a.wav");
            progress.OnBytes(100);
            progress.OnFile("b.wav");
            if (c.bytesLast)
                progress.OnBytes(200);
            progress.Finish();
            progress.OnBytes(300);
        }
        ASSERT_GE(receiver.seen.size(), 4u);
        EXPECT_EQ(receiver.seen.front(), "start " + std::to_string(7 + treeBytes));
        const std::vector<std::string> tail(receiver.seen.end() - 3, receiver.seen.end());
        EXPECT_EQ(tail, c.tail);
        std::set<std::string> once;
        for (std::size_t i = 1; i < receiver.seen.size(); ++i) {
            EXPECT_NE(receiver.seen[i].rfind("start", 0), 0u) << receiver.seen[i];
            EXPECT_TRUE(once.insert(receiver.seen[i]).second) << receiver.seen[i] << " twice";
        }
    }
}

// An install that fails early ends without waiting for a long count.
TEST(CountedAlongsideProgress, AnUnfinishedCountIsGivenUp)
{
    TempDir dir;
    for (int i = 0; i < 3000; ++i)
        WriteFile(dir / "tree" / std::to_string(i % 30) / std::to_string(i), "x");
    Calls receiver;
    { CountedAlongsideProgress progress(&receiver, 0, dir / "tree"); }
    EXPECT_TRUE(receiver.seen.empty());
    std::atomic<bool> stop{true};
    EXPECT_EQ(TreeBytes(dir / "tree", stop), 0u);
}

} // namespace
