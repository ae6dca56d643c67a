// An inode freed by the user is handed to his next new entry at once on
// ext4: a folder of the user's own made where a killed install left its
// audio folder can carry that folder's device and inode. The mending tells
// them apart by what a reused inode does not keep, on a real ext4 (an image
// on a loop device): the birth time (statx) where its inodes are large
// enough to hold one, the inode's generation (FS_IOC_GETVERSION) where they
// are not. Needs root, a loop device and e2fsprogs; skips, saying which is
// missing, elsewhere. Linux only.

#include "install/install_ambience.h"

#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/file_identity.h"
#include "tests/install/killed_install.h"
#include "tests/install/mounted_image.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// An ext4 image of its own, mounted while it lives.
class Ext4Image {
public:
    Ext4Image(const fs::path& folder, const std::string& options)
        : m_at(folder / "disk"), m_mounted(Format(folder, options), m_at)
    {
    }
    bool ok() const { return m_mounted.ok(); }
    const fs::path& path() const { return m_at; }

private:
    // One block group, so that a freed inode is the lowest free one of the
    // group new inodes are taken from.
    static std::string Format(const fs::path& folder, const std::string& options)
    {
        const fs::path image = folder / "disk.img";
        fs::create_directory(folder / "disk");
        return "truncate -s 64M " + ShellQuoted(image) + " && mkfs.ext4 -q -F -b 4096 " + options
            + " " + ShellQuoted(image) + " && mount -o loop " + ShellQuoted(image) + " "
            + ShellQuoted(folder / "disk");
    }
    fs::path m_at;
    Mounted m_mounted;
};

std::mutex g_changesLock;
std::vector<std::string> g_changes;

// The changes of an install of `f`'s package, made in a copy of its Humwell
// folder beside it.
std::vector<std::string> ChangesOfAnInstall(const InstallFixture& f)
{
    const fs::path copy = f.root / "humwell copy";
    fs::copy(f.humwell, copy, fs::copy_options::recursive);
    g_changes.clear();
    // The copy threads make changes too.
    SetChangeObserver([](const char* change) {
        const std::lock_guard<std::mutex> hold(g_changesLock);
        g_changes.emplace_back(change);
        return std::error_code();
    });
    {
        LogCapture quiet;
        EXPECT_EQ(InstallAmbience(f.package, copy).result, Result::Installed);
    }
    SetChangeObserver(nullptr);
    fs::remove_all(copy);
    return g_changes;
}

std::uint64_t InodeOf(const fs::path& path)
{
    struct stat status;
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_ino;
}

TEST(ReusedInode, TheMendingLeavesTheUsersFolderThatGotTheKilledInstallsInode)
{
    const std::string missing =
        MissingForMounts({"mkfs.ext4", "mount", "umount"}, {"/dev/loop-control"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const struct {
        const char* what;
        const char* mkfsOptions;
        bool birthTime;
    } cases[] = {
        {"the birth time and the generation, in inodes of 256 bytes", "-I 256", true},
        {"the generation, in inodes of 128 bytes, which hold no birth time", "-I 128", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const Ext4Image disk(work.path(), c.mkfsOptions);
        ASSERT_TRUE(disk.ok());
        InstallFixture f(disk.path());
        const fs::path next = f.WriteSeaPackage();
        const fs::path rain = f.humwell / "audio" / "Rain";

        // Killed once its entries had their final names, before the list.
        const std::vector<std::string> changes = ChangesOfAnInstall(f);
        int afterLastNew = 0;
        for (int i = 0; i < static_cast<int>(changes.size()); ++i) {
            if (changes[i] == "put new in place")
                afterLastNew = i + 2;
        }
        ASSERT_GT(afterLastNew, 0);
        ASSERT_TRUE(InstallKilledAt(f, afterLastNew));
        ASSERT_TRUE(fs::is_directory(rain));
        FileIdentity made;
        ASSERT_FALSE(IdentityOf(rain, made));
        EXPECT_EQ(made.Has(IdentityProof::BirthTime), c.birthTime);
        EXPECT_TRUE(made.Has(IdentityProof::Generation));

        // The user removes it and makes his own: the file system hands out
        // the freed inode again.
        const std::uint64_t inode = InodeOf(rain);
        fs::remove_all(rain);
        fs::create_directory(rain);
        WriteFile(rain / "mine.wav", "the user's own");
        ASSERT_EQ(InodeOf(rain), inode) << "the freed inode was not taken again";

        LogCapture log;
        ASSERT_EQ(InstallAmbience(next, f.humwell).result, Result::Installed) << log.All();
        EXPECT_EQ(ReadFile(rain / "mine.wav"), "the user's own");
        EXPECT_TRUE(fs::exists(f.humwell / "audio" / "Sea" / "waves.wav"));
        EXPECT_FALSE(fs::exists(f.humwell / "data" / "rain.dat")); // the killed install's own
    }
}

} // namespace
