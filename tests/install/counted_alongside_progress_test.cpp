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
// receiver hears every file as it comes, the total once and before any byte
// count, then the latest byte count from before it and everything after.
TEST(CountedAlongsideProgress, TheTotalComesBeforeTheFirstByteCount)
{
    TempDir dir;
    std::uint64_t treeBytes = 0;
    for (int i = 0; i < 2000; ++i) {
        WriteFile(dir / "tree" / std::to_string(i % 20) / std::to_string(i),
                  std::string(std::size_t(i % 50), 'x'));
        treeBytes += std::size_t(i % 50);
    }
    Calls receiver;
    {
        CountedAlongsideProgress progress(&receiver, 7, dir / "tree");
        progress.OnFile("a.wav");
        progress.OnBytes(100);
        progress.OnFile("b.wav");
        progress.OnBytes(200);
        progress.Finish();
        progress.OnBytes(300);
    }
    std::vector<std::string> files, others;
    for (const std::string& call : receiver.seen)
        (call.rfind("file", 0) == 0 ? files : others).push_back(call);
    EXPECT_EQ(files, (std::vector<std::string>{"file a.wav", "file b.wav"}));
    ASSERT_GE(others.size(), 3u);
    EXPECT_EQ(others.front(), "start " + std::to_string(7 + treeBytes));
    EXPECT_EQ(std::vector<std::string>(others.end() - 2, others.end()),
              (std::vector<std::string>{"bytes 200", "bytes 300"}));
    std::set<std::string> once(others.begin(), others.end());
    EXPECT_EQ(once.size(), others.size()) << "a report passed on twice";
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
