#include "install/fs/held_folder.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/flush_plan.h"
#include "tests/install/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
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

// Removes `name` in `folder` as the install does; under wine, which
// follows every POSIX link to a folder it opens, a link that cannot be
// removed itself is left, and that is said (ERROR_NOT_SUPPORTED).
bool RemovedOrLeftUnderWine(const HeldFolder& folder, const fs::path& name)
{
    const std::error_code error = folder.RemoveTree("remove", name);
    if (UnderWine() && error == std::error_code(50, std::system_category()))
        return false;
    EXPECT_FALSE(error) << name << ": " << error.message();
    return true;
}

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
    EXPECT_TRUE(nature->StillInPlace());

    fs::rename(dir / "humwell" / "audio" / "Nature", dir / "moved");
    ASSERT_TRUE(MakeFolderLink(dir / "humwell" / "audio" / "Nature", dir / "outside"));
    EXPECT_FALSE(nature->StillInPlace());
    EXPECT_FALSE(HeldFolder::OpenBelow(audio, "Nature", error));
    EXPECT_TRUE(error == std::errc::too_many_symbolic_link_levels
                || error == std::errc::not_a_directory)
        << error.message();

    EXPECT_FALSE(nature->MakeFolder("make folder", "new"));
    EXPECT_FALSE(nature->WriteNewFile("make file", "new.wav", "new", FileOwnership()));
    const std::error_code removed = nature->RemoveTree("remove", "old.wav");
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
    EXPECT_TRUE(fs::is_directory(dir / "moved" / "new"));
    EXPECT_EQ(ReadFile(dir / "moved" / "new.wav"), "new");
    // Wine removes by the path it kept for the handle, which leads through
    // the link now: the removal is refused there, and the file stays.
    if (UnderWine() && removed) {
        EXPECT_EQ(ReadFile(dir / "moved" / "old.wav"), "old");
    } else {
        EXPECT_FALSE(removed) << removed.message();
        EXPECT_FALSE(fs::exists(dir / "moved" / "old.wav"));
    }
}

// A held folder moved away, another folder put under its name, is not in
// place; moved back, it is again: what StillInPlace compares is the entry
// at the name, not the name.
TEST(HeldFolder, AFolderMovedAwayIsInPlaceOnlyOnceBack)
{
    TempDir dir;
    fs::create_directories(dir / "audio" / "Nature");
    const HeldFolderPtr audio = Top(dir / "audio");
    std::error_code error;
    const HeldFolderPtr nature = HeldFolder::OpenBelow(audio, "Nature", error);
    ASSERT_TRUE(nature) << error.message();
    fs::rename(dir / "audio" / "Nature", dir / "moved");
    fs::create_directories(dir / "audio" / "Nature");
    EXPECT_FALSE(nature->StillInPlace());
    fs::remove(dir / "audio" / "Nature");
    fs::rename(dir / "moved", dir / "audio" / "Nature");
    EXPECT_TRUE(nature->StillInPlace());
}

// A link below a top folder (a symbolic link or junction on Windows) is
// seen as a link, never opened as a folder, and renamed or removed only
// itself: what it leads to, an empty folder among it, stays as it is.
TEST(HeldFolder, ALinkBelowATopFolderIsNeverFollowed)
{
    TempDir dir;
    WriteFile(dir / "outside" / "keep.wav", "keep");
    fs::create_directories(dir / "outside" / "empty");
    fs::create_directories(dir / "top" / "real");
    ASSERT_TRUE(MakeFolderLink(dir / "top" / "link", dir / "outside"));
    ASSERT_TRUE(MakeFolderLink(dir / "top" / "to empty", dir / "outside" / "empty"));
    const TreeSnapshot outside = Snapshot(dir / "outside");
    const HeldFolderPtr top = Top(dir / "top");
    std::error_code error;
    EXPECT_EQ(top->KindOf("link", error), EntryKind::Link) << error.message();
    EXPECT_EQ(top->KindOf("real", error), EntryKind::Folder) << error.message();
    std::map<std::string, EntryKind> listed;
    EXPECT_FALSE(top->List([&](const fs::path& name, EntryKind kind) {
        listed[Text(name)] = kind;
        return true;
    }));
    EXPECT_EQ(listed, (std::map<std::string, EntryKind>{{"link", EntryKind::Link},
                                                         {"real", EntryKind::Folder},
                                                         {"to empty", EntryKind::Link}}));
    for (const char* name : {"link", "to empty"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HeldFolder::OpenBelow(top, name, error));
        EXPECT_TRUE(error == std::errc::too_many_symbolic_link_levels
                    || error == std::errc::not_a_directory)
            << error.message();
        EXPECT_FALSE(HeldFolder::OpenPathBelow(top, fs::path(name) / "empty", error));
    }
    // Renamed, the link goes itself, or (under wine, which would rename
    // what it leads to) stays where it is.
    const std::error_code renamed = top->RenameNoReplace("rename", "to empty", *top, "renamed");
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
    if (!renamed) {
        EXPECT_EQ(top->KindOf("renamed", error), EntryKind::Link);
        EXPECT_EQ(top->KindOf("to empty", error), EntryKind::Missing);
    }
    const fs::path linked = renamed ? "to empty" : "renamed";
    for (const fs::path& name : {fs::path("link"), linked}) {
        if (RemovedOrLeftUnderWine(*top, name)) {
            EXPECT_EQ(top->KindOf(name, error), EntryKind::Missing) << name;
        }
        EXPECT_EQ(Snapshot(dir / "outside"), outside) << name;
    }
}

// A tree is removed by walking it by descriptors: a link anywhere in it is
// removed itself, what it leads to stays, and a folder that is a link at
// the start is removed as a link.
TEST(HeldFolder, RemovingATreeNeverFollowsALinkInIt)
{
    TempDir dir;
    WriteFile(dir / "outside" / "keep" / "deep.wav", "keep");
    fs::create_directories(dir / "outside" / "empty");
    WriteFile(dir / "tree" / "a" / "b" / "c.wav", "c");
    ASSERT_TRUE(MakeFolderLink(dir / "tree" / "a" / "out", dir / "outside"));
    ASSERT_TRUE(MakeFolderLink(dir / "tree" / "a" / "b" / "keep", dir / "outside" / "keep"));
    ASSERT_TRUE(MakeFolderLink(dir / "tree" / "a" / "b" / "empty", dir / "outside" / "empty"));
    ASSERT_TRUE(MakeFolderLink(dir / "link", dir / "outside"));
    const TreeSnapshot outside = Snapshot(dir / "outside");
    const HeldFolderPtr top = Top(dir.path());
    const bool treeRemoved = RemovedOrLeftUnderWine(*top, "tree");
    const bool linkRemoved = RemovedOrLeftUnderWine(*top, "link");
    EXPECT_FALSE(top->RemoveTree("remove", "missing"));
    if (treeRemoved) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    }
    EXPECT_FALSE(fs::exists(dir / "tree" / "a" / "b" / "c.wav"));
    if (linkRemoved) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    }
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
}

#ifndef _WIN32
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
// The commit point made again: the file keeps its identity (which the
// journal recorded) and takes the new bytes; anything else at its name by
// then, another file or a link, is neither written nor written through.
TEST(HeldFolder, ARewriteGoesOnlyIntoTheFileExpected)
{
    TempDir dir;
    WriteFile(dir / "data" / "staged", "the first content, longer than the second");
    WriteFile(dir / "data" / "other", "another file");
    WriteFile(dir / "outside", "not Humwell's");
    const HeldFolderPtr data = Top(dir / "data");
    FileIdentity staged, other;
    ASSERT_FALSE(IdentityAt(*data, "staged", staged));
    ASSERT_FALSE(IdentityAt(*data, "other", other));

    EXPECT_FALSE(data->RewriteFile("make new content again", "staged", staged, "second", {}));
    EXPECT_EQ(ReadFile(dir / "data" / "staged"), "second");
    FileIdentity after;
    ASSERT_FALSE(IdentityAt(*data, "staged", after));
    EXPECT_EQ(after, staged);

    // Another file put at the name since.
    fs::rename(dir / "data" / "other", dir / "data" / "staged");
    EXPECT_EQ(data->RewriteFile("make new content again", "staged", staged, "third", {}),
              make_error_code(FileIoError::NotTheFileRead));
    EXPECT_EQ(ReadFile(dir / "data" / "staged"), "another file");
#ifndef _WIN32
    // A link put there: not followed.
    fs::remove(dir / "data" / "staged");
    fs::create_symlink(dir / "outside", dir / "data" / "staged");
    EXPECT_EQ(data->RewriteFile("make new content again", "staged", staged, "third", {}),
              std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ReadFile(dir / "outside"), "not Humwell's");

    // The permissions given, whatever the umask.
    fs::remove(dir / "data" / "staged");
    WriteFile(dir / "data" / "staged", "fourth");
    ASSERT_FALSE(IdentityAt(*data, "staged", staged));
    FileOwnership like;
    like.known = true;
    like.mode = 0604;
    like.owner = static_cast<std::uint32_t>(::geteuid());
    like.group = static_cast<std::uint32_t>(::getegid());
    EXPECT_FALSE(data->RewriteFile("make new content again", "staged", staged, "fifth", like));
    struct stat status;
    ASSERT_EQ(::stat((dir / "data" / "staged").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(dir / "data" / "staged"), "fifth");
#endif
}

TEST(HeldFolder, AChangeTheObserverFailsIsNotMade)
{
    TempDir dir;
    const HeldFolderPtr top = Top(dir.path());
    SetChangeObserver(FailMakeFolder);
    const std::error_code failed = top->MakeFolder("make folder", "new");
    const std::error_code written = top->WriteNewFile("make file", "new.wav", "new", FileOwnership());
    SetChangeObserver(nullptr);
    EXPECT_EQ(failed, std::errc::io_error);
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(written) << written.message();
    EXPECT_EQ(ReadFile(dir / "new.wav"), "new");
}

} // namespace
