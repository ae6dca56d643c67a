#include "install/held_folder.h"

#include <cstring>

#include <gtest/gtest.h>

#include "install/change_observer.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace test;

HeldFolderPtr Top(const fs::path& folder)
{
    std::error_code error;
    HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    EXPECT_TRUE(held) << error.message();
    return held;
}

#ifndef _WIN32
// A folder on the way that another program swaps for a link once it is
// held: every change made through the held folder lands in the folder held
// (wherever it was moved), never where the link leads, and the link itself
// is not opened as a folder.
TEST(HeldFolder, AFolderSwappedForALinkOnceHeldSendsNoChangeThroughTheLink)
{
    TempDir dir;
    fs::create_directories(dir / "humwell" / "audio" / "Nature");
    WriteFile(dir / "humwell" / "audio" / "Nature" / "old.wav", "old");
    WriteFile(dir / "outside" / "old.wav", "not Humwell's");
    const TreeSnapshot outside = Snapshot(dir / "outside");
    const HeldFolderPtr audio = Top(dir / "humwell" / "audio");
    std::error_code error;
    const HeldFolderPtr nature = HeldFolder::OpenBelow(audio, "Nature", error);
    ASSERT_TRUE(nature) << error.message();

    fs::rename(dir / "humwell" / "audio" / "Nature", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "humwell" / "audio" / "Nature");
    EXPECT_FALSE(nature->StillInPlace());
    EXPECT_FALSE(HeldFolder::OpenBelow(audio, "Nature", error));
    EXPECT_TRUE(error == std::errc::too_many_symbolic_link_levels
                || error == std::errc::not_a_directory)
        << error.message();

    EXPECT_FALSE(nature->MakeFolder("make folder", "new"));
    EXPECT_FALSE(nature->WriteNewFile("make file", "new.wav", "new", "old.wav"));
    EXPECT_FALSE(nature->RemoveTree("remove", "old.wav"));
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
    EXPECT_TRUE(fs::is_directory(dir / "moved" / "new"));
    EXPECT_EQ(ReadFile(dir / "moved" / "new.wav"), "new");
    EXPECT_FALSE(fs::exists(dir / "moved" / "old.wav"));
}

// A tree is removed by walking it by descriptors: a link anywhere in it is
// removed itself, what it leads to stays, and a folder that is a link at
// the start is removed as a link.
TEST(HeldFolder, RemovingATreeNeverFollowsALinkInIt)
{
    TempDir dir;
    WriteFile(dir / "outside" / "keep" / "deep.wav", "keep");
    WriteFile(dir / "tree" / "a" / "b" / "c.wav", "c");
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "out");
    fs::create_directory_symlink(dir / "outside" / "keep", dir / "tree" / "a" / "b" / "keep");
    fs::create_directory_symlink(dir / "outside", dir / "link");
    const TreeSnapshot outside = Snapshot(dir / "outside");
    const HeldFolderPtr top = Top(dir.path());
    EXPECT_FALSE(top->RemoveTree("remove", "tree"));
    EXPECT_FALSE(top->RemoveTree("remove", "link"));
    EXPECT_FALSE(top->RemoveTree("remove", "missing"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
}

// A pipe put in the place of a package file fails its copy at once (it
// would otherwise wait for a writer for ever), as a link there does, and
// leaves no file behind.
TEST(HeldFolder, APipeOrALinkInPlaceOfASourceFailsItsCopy)
{
    TempDir dir;
    fs::create_directories(dir / "to");
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0) << std::strerror(errno);
    WriteFile(dir / "real.wav", "real");
    fs::create_symlink(dir / "real.wav", dir / "link.wav");
    const HeldFolderPtr from = Top(dir.path());
    const HeldFolderPtr to = Top(dir / "to");
    for (const char* name : {"pipe.wav", "link.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(CopyFileContents(*from, name, *to, name, "make file", nullptr,
                                     FlushKind::None));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / name)));
    }
    EXPECT_FALSE(CopyFileContents(*from, "real.wav", *to, "real.wav", "make file", nullptr,
                                  FlushKind::None));
    EXPECT_EQ(ReadFile(dir / "to" / "real.wav"), "real");
}
#endif

std::error_code FailMakeFolder(const char* change)
{
    if (std::strcmp(change, "make folder") == 0)
        return std::make_error_code(std::errc::io_error);
    return {};
}

// The change observer's error is the change's own, and the change is not
// made; the other changes go on.
TEST(HeldFolder, AChangeTheObserverFailsIsNotMade)
{
    TempDir dir;
    const HeldFolderPtr top = Top(dir.path());
    SetChangeObserver(FailMakeFolder);
    const std::error_code failed = top->MakeFolder("make folder", "new");
    const std::error_code written = top->WriteNewFile("make file", "new.wav", "new", "none");
    SetChangeObserver(nullptr);
    EXPECT_EQ(failed, std::errc::io_error);
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(written) << written.message();
    EXPECT_EQ(ReadFile(dir / "new.wav"), "new");
}

} // namespace
