// A power cut right after the user is told "successfully installed" (the
// install's OnInstalled, before it tidies up), on a real disk: Humwell's
// folder on an ext4 image on a loop device, directly and through bindfs
// (FUSE, whose daemon never hears of a syncfs). The cut is a copy of the
// image taken at that instant: the loop device writes into the image file,
// so the copy holds exactly what reached the device, and nothing of what
// was only in the page cache of the ext4 inside it. The copy is then
// checked by e2fsck, mounted, and must hold every file of the ambience
// whole, and listed. Needs root, a loop device, FUSE, e2fsprogs and bindfs;
// skips, saying which is missing, elsewhere. POSIX only.

#include "install/install_ambience.h"
#include "install/commit/install_journal.h"
#include "install/progress/install_progress.h"

#include <ostream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/install/mounted_image.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

struct PowerCutCase {
    const char* name;
    bool throughFuse;
};

void PrintTo(const PowerCutCase& c, std::ostream* out) { *out << c.name; }

class PowerCut : public ::testing::TestWithParam<PowerCutCase> {};

// Takes the cut when the window would tell the user of the success.
class CutWhenTold : public InstallProgress {
public:
    CutWhenTold(fs::path image, fs::path cut) : m_image(std::move(image)), m_cut(std::move(cut)) {}
    void OnInstalled() override
    {
        taken = true;
        fs::copy_file(m_image, m_cut, error);
    }
    bool taken = false;
    std::error_code error;
private:
    fs::path m_image, m_cut;
};

TEST_P(PowerCut, RightAfterInstalledLeavesTheAmbienceWholeAndListed)
{
    const std::string missing =
        MissingForMounts({"mkfs.ext4", "e2fsck", "bindfs", "mount", "umount", "losetup"},
                         {"/dev/fuse", "/dev/loop-control"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    InstallFixture f;
    WriteFile(f.package / "Rain" / "long.wav", std::string(std::size_t(3) << 20, 'l'));
    const fs::path image = f.root / "disk.img", disk = f.root / "disk", fuse = f.root / "fuse";
    const fs::path cut = f.root / "cut.img", afterCut = f.root / "after-cut";
    fs::create_directories(disk);
    fs::create_directories(fuse);
    fs::create_directories(afterCut);
    ASSERT_EQ(Shell("truncate -s 64M " + ShellQuoted(image) + " && mkfs.ext4 -q -F "
                    + ShellQuoted(image)),
              0);
    {
        // Its own journal commits only when asked to within the test.
        const Mounted mounted(
            "mount -o loop,commit=600 " + ShellQuoted(image) + " " + ShellQuoted(disk), disk);
        ASSERT_TRUE(mounted.ok());
        const fs::path humwell = disk / "humwell";
        fs::copy(f.humwell, humwell, fs::copy_options::recursive);
        ASSERT_EQ(Shell("sync"), 0); // Humwell as it was, on the device
        std::unique_ptr<Mounted> bound;
        if (GetParam().throughFuse) {
            bound = std::make_unique<Mounted>(
                "bindfs " + ShellQuoted(humwell) + " " + ShellQuoted(fuse), fuse);
            ASSERT_TRUE(bound->ok());
        }
        const fs::path installDir = GetParam().throughFuse ? fuse : humwell;
        LogCapture log;
        // The power cut: what the loop device has written by then.
        CutWhenTold cutWhenTold(image, cut);
        ASSERT_EQ(InstallAmbience(f.package, installDir, &cutWhenTold).result, Result::Installed)
            << log.All();
        ASSERT_TRUE(cutWhenTold.taken);
        ASSERT_FALSE(cutWhenTold.error) << cutWhenTold.error.message();
    }
    // 0: clean; 1: errors mended (the journal replayed, say).
    const int checked = Shell("e2fsck -fy " + ShellQuoted(cut));
    ASSERT_TRUE(checked == 0 || checked == 1) << "e2fsck: " << checked;
    const Mounted mounted(
        "mount -o loop,ro " + ShellQuoted(cut) + " " + ShellQuoted(afterCut), afterCut);
    ASSERT_TRUE(mounted.ok());
    const fs::path humwell = afterCut / "humwell";
    EXPECT_EQ(ReadFile(humwell / "data" / "descriptor.lst"), "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(ReadFile(humwell / "data" / "rain.dat"), ReadFile(f.package / "data" / "rain.dat"));
    EXPECT_EQ(ReadFile(humwell / "images" / "rain.png"), ReadFile(f.package / "images" / "rain.png"));
    EXPECT_EQ(Snapshot(humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
    // The journal is still there when the user is told (and a FUSE daemon
    // without a flush for folders, as bindfs, may lose its removal later):
    // it must say the install is done, for the next install to finish it,
    // never to undo it.
    if (const std::optional<JournalContents> journal = ReadJournal(humwell)) {
        EXPECT_TRUE(journal->committed) << "the journal left says the install is not done";
    }
}

INSTANTIATE_TEST_SUITE_P(, PowerCut,
                         ::testing::Values(PowerCutCase{"OnExt4", false},
                                           PowerCutCase{"OnFuseOverExt4", true}),
                         [](const ::testing::TestParamInfo<PowerCutCase>& info) {
                             return info.param.name;
                         });

} // namespace
