// The package held: its root opened as it is, everything below it through
// the package's one way in, never through a link, and its files copied only
// at the sizes measured.

#include "install/fs/held_package.h"

#include <gtest/gtest.h>

#include "install/fs/file_io_error.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace test;

// A package with a folder and a file in it, and a folder beside it.
struct SmallPackage {
    TempDir dir;
    fs::path root = dir / "package";
    fs::path outside = dir / "outside";

    SmallPackage()
    {
        WriteFile(root / "Rain" / "drops.wav", "RIFF drops");
        WriteFile(outside / "drops.wav", "someone else's");
    }
};

TEST(HeldPackage, ReachesItsFoldersButNoneThroughALink)
{
    SmallPackage p;
    ASSERT_TRUE(MakeFolderLink(p.root / "Link", p.outside));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((p.root / "Fifo").c_str(), 0666), 0);
#endif
    std::error_code error;
    const auto package = HeldPackage::Open(p.root, error);
    ASSERT_TRUE(package) << error.message();
    const HeldPackage::InUse inUse(*package);
    struct Case {
        const char* name;
        bool reached;
    };
    for (const Case& c : {Case{"Rain", true}, Case{"Link", false}, Case{"Fifo", false},
                          Case{"Missing", false}}) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (std::string(c.name) == "Fifo")
            continue;
#endif
        // By the package, and by a path through the package in use.
        bool within = false;
        const HeldFolderPtr reached = package->Reach(p.root / c.name, error, within);
        EXPECT_TRUE(within);
        EXPECT_EQ(reached != nullptr, c.reached) << error.message();
        EXPECT_EQ(HeldFolder::OpenTop(p.root / c.name, error) != nullptr, c.reached);
        if (reached) {
            EXPECT_EQ(reached->Package(), &package->Access());
        }
    }
    // A path outside the package is not the package's to reach.
    bool within = true;
    EXPECT_FALSE(package->Reach(p.outside, error, within));
    EXPECT_FALSE(within);
}

TEST(HeldPackage, ItsRootIsFollowedIfALink)
{
    SmallPackage p;
    const fs::path link = p.dir / "package-link";
    if (!MakeFolderLink(link, p.root))
        GTEST_SKIP() << "no link to a folder can be made here";
    std::error_code error;
    const auto package = HeldPackage::Open(link, error);
    ASSERT_TRUE(package) << error.message();
    bool within = false;
    EXPECT_TRUE(package->Reach(link / "Rain", error, within)) << error.message();
}

#ifndef _WIN32
// The copy reads a package file only at the size the room check measured,
// as the same file: measured by its device and inode as the measure sees
// them.
TEST(HeldPackage, CopiesAFileOnlyAsMeasured)
{
    enum class Then { AsMeasured, Grown, Replaced, NotMeasured, NothingMeasured };
    struct Case {
        const char* name;
        Then then;
        bool copied;
    };
    for (const Case& c : {Case{"as measured", Then::AsMeasured, true},
                          Case{"grown since", Then::Grown, false},
                          Case{"another file of its size", Then::Replaced, false},
                          Case{"a file not measured", Then::NotMeasured, false},
                          Case{"nothing measured at all", Then::NothingMeasured, true}}) {
        SCOPED_TRACE(c.name);
        SmallPackage p;
        const fs::path file = p.root / "Rain" / "drops.wav";
        std::error_code error;
        const auto package = HeldPackage::Open(p.root, error);
        ASSERT_TRUE(package);
        struct stat measured;
        ASSERT_EQ(::stat(file.c_str(), &measured), 0);
        MeasuredSizes sizes;
        if (c.then != Then::NotMeasured)
            sizes.Add(measured.st_dev, measured.st_ino, measured.st_size);
        if (c.then != Then::NothingMeasured)
            package->Access().KeepMeasured(std::move(sizes));
        if (c.then == Then::Grown)
            WriteFile(file, "RIFF drops, and more");
        if (c.then == Then::Replaced) {
            WriteFile(p.root / "Rain" / "other.wav", "RIFF other");
            fs::rename(p.root / "Rain" / "other.wav", file);
        }
        bool within = false;
        const HeldFolderPtr from = package->Reach(p.root / "Rain", error, within);
        ASSERT_TRUE(from);
        const HeldFolderPtr to = HeldFolder::OpenTop(p.dir.path(), error);
        ASSERT_TRUE(to);
        error = CopyFileContents(*from, "drops.wav", *to, "copy.wav", "make file", nullptr,
                                 FlushKind::None);
        EXPECT_EQ(!error, c.copied) << error.message();
        EXPECT_EQ(fs::exists(p.dir / "copy.wav"), c.copied);
        if (!c.copied) {
            EXPECT_EQ(error, FileIoError::SourceChanged);
        }
    }
}
#endif

} // namespace
