#include "install/install_progress.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_ambience.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

class RecordedProgress : public InstallProgress {
public:
    std::vector<std::uint64_t> starts, bytes;
    std::set<fs::path> files;
    void OnStart(std::uint64_t total) override { starts.push_back(total); }
    void OnFile(const fs::path& source) override { files.insert(source); }
    void OnBytes(std::uint64_t done) override { bytes.push_back(done); }
};

TEST(InstallProgress, ReportsTheTotalFirstThenGrowsToIt)
{
    InstallFixture f;
    // Large enough to be copied in several pieces.
    WriteFile(f.package / "Rain" / "long.wav", std::string(40u << 20, 'r'));
#ifndef _WIN32
    // (No links on Windows: see TreeBytesCountsFilesNotLinks.)
    fs::create_symlink("long.wav", f.package / "Rain" / "alias.wav");
#endif
    const std::uint64_t total = fs::file_size(f.package / "data" / "rain.dat")
        + fs::file_size(f.package / "images" / "rain.png")
        + fs::file_size(f.package / "Rain" / "drops.wav")
        + fs::file_size(f.package / "Rain" / "far" / "thunder.wav")
        + fs::file_size(f.package / "Rain" / "long.wav");

    RecordedProgress progress;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell, &progress).result,
              InstallOutcome::Result::Installed);
    EXPECT_EQ(progress.starts, std::vector<std::uint64_t>{total});
    ASSERT_GT(progress.bytes.size(), 5u);
    for (std::size_t i = 1; i < progress.bytes.size(); ++i)
        EXPECT_LE(progress.bytes[i - 1], progress.bytes[i]) << "report " << i;
    EXPECT_EQ(progress.bytes.back(), total);
    EXPECT_EQ(progress.files.size(), 5u);
    EXPECT_EQ(progress.files.count(f.package / "Rain" / "long.wav"), 1u);
}

#ifndef _WIN32
// The toolkit's compiler for Windows makes no symbolic links (and Windows
// lets only administrators make them).
TEST(InstallProgress, TreeBytesCountsFilesNotLinks)
{
    TempDir dir;
    WriteFile(dir / "a.wav", std::string(1000, 'a'));
    WriteFile(dir / "sub" / "b.wav", std::string(234, 'b'));
    fs::create_symlink(dir / "a.wav", dir / "sub" / "link.wav");
    fs::create_directory_symlink(dir / "sub", dir / "linked folder");
    EXPECT_EQ(TreeBytes(dir.path()), 1234u);
    EXPECT_EQ(TreeBytes(dir / "missing"), 0u);
}
#endif

} // namespace
