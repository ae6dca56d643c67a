#include "install/commit/directory_tree_copy.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "install/commit/staged_install.h"
#include "install/fs/file_io.h"
#include "install/names/display_name.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// The copy as an install makes it, committed when it succeeded (and undone
// by the staging's destruction when it failed).
bool CopyDirectoryTree(const fs::path& source, const fs::path& destination)
{
    StagedInstall staging;
    return ::CopyDirectoryTree(source, destination, staging) && staging.Commit();
}

// A tree with what a copy tends to get wrong: hidden entries, empty and
// nested folders, names that are not UTF-8 or hold "%", blanks or "-".
void MakeAwkwardTree(const fs::path& root)
{
    // (On Windows the bytes of a narrow name are read in the ANSI code page.)
    WriteFile(root / "plain.wav", "plain");
    WriteFile(root / ".hidden", "hidden");
    WriteFile(root / ".hidden folder" / "inside.wav", "inside");
    WriteFile(root / "a" / "b" / "c" / "deep.wav", std::string("\0\r\n\x1a\xff", 5));
    WriteFile(root / "r\xE9gen \xFF.wav", "latin-1 name");
    WriteFile(root / "100% -n --rm.wav", "odd name");
    WriteFile(root / "-leading" / "x.wav", "dash folder");
    fs::create_directories(root / "empty" / "nested empty");
}

// Enough files that both threads copy some, the empty ones and one copied
// in several pieces included.
void MakeManyFilesInFolders(const fs::path& root)
{
    for (int i = 0; i < 300; ++i)
        WriteFile(root / ("d" + std::to_string(i % 5)) / ("e" + std::to_string(i % 3))
                      / (std::to_string(i) + ".wav"),
                  std::string(std::size_t(i % 10 == 0 ? 0 : i * 211), char(i)));
    WriteFile(root / "d1" / "long.wav", std::string((20u << 20) + 3, 'L'));
}

// Into a folder that does not exist yet, every entry arrives whole, byte for
// byte, and the copy is a folder even when there is nothing to put in it.
TEST(CopyDirectoryTree, CopiesEveryEntryOfATreeIntoANewFolder)
{
    const struct {
        const char* what;
        void (*make)(const fs::path& root);
    } cases[] = {
        {"awkward names and contents", MakeAwkwardTree},
        {"many files in new folders", MakeManyFilesInFolders},
        {"an empty source", [](const fs::path& root) { fs::create_directories(root); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / "source");
        LogCapture log;
        ASSERT_TRUE(CopyDirectoryTree(dir / "source", dir / "copy"));
        EXPECT_TRUE(fs::is_directory(dir / "copy"));
        EXPECT_EQ(Snapshot(dir / "copy"), Snapshot(dir / "source"));
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
}

TEST(CopyDirectoryTree, CopiesIntoAnExistingTreeReplacingFilesAndKeepingOthers)
{
    TempDir dir;
    MakeAwkwardTree(dir / "source");
    WriteFile(dir / "copy" / "plain.wav", "an older and longer version");
    WriteFile(dir / "copy" / "a" / "b" / "kept.wav", "not in the source");
    LogCapture log;
    ASSERT_TRUE(CopyDirectoryTree(dir / "source", dir / "copy"));

    TreeSnapshot expected = Snapshot(dir / "source");
    expected.insert(*Snapshot(dir / "copy").find("a/b/kept.wav"));
    EXPECT_EQ(Snapshot(dir / "copy"), expected);
    // Existing folders are used as they are, without a complaint.
    EXPECT_TRUE(log.errors().empty()) << log.All();
}

TEST(CopyDirectoryTree, MissingSourceIsLoggedWithItsSeparatorAndChangesNothing)
{
    TempDir dir;
    LogCapture log;
    EXPECT_FALSE(CopyDirectoryTree(dir / "100%s gone", dir / "copy"));
    ASSERT_EQ(log.errors().size(), 1u) << log.All();
    // As shown: on Windows a separator before an "x" or a "u" (wine's
    // C:\users) is doubled, so that it does not read as an escape.
    EXPECT_EQ(log.errors()[0],
              DisplayName(dir / "100%s gone" / "") + " does not exist.  Can not copy directory.");
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

#ifndef _WIN32
// libstdc++ for mingw-w64 makes no symbolic links (and Windows
// lets only administrators make them), so these run on POSIX only.
TEST(CopyDirectoryTree, RecreatesLinksWithoutFollowingThem)
{
    TempDir dir;
    const fs::path source = dir / "source";
    WriteFile(source / "real.wav", "real");
    WriteFile(dir / "outside" / "secret.txt", "outside the package");
    fs::create_symlink("real.wav", source / "alias.wav");
    fs::create_symlink(dir / "outside" / "secret.txt", source / "escape.txt");
    fs::create_symlink(dir / "outside", source / "escape folder");
    fs::create_symlink("..", source / "loop");
    fs::create_symlink("nowhere.wav", source / "dangling.wav");

    LogCapture log;
    ASSERT_TRUE(CopyDirectoryTree(source, dir / "copy")) << log.All();
    const TreeSnapshot copy = Snapshot(dir / "copy");
    EXPECT_EQ(copy, Snapshot(source));
    for (const char* link : {"alias.wav", "escape.txt", "escape folder", "loop", "dangling.wav"})
        EXPECT_EQ(copy.at(link).type, fs::file_type::symlink) << link;
    EXPECT_EQ(copy.count("escape folder/secret.txt"), 0u);
}

TEST(CopyDirectoryTree, ReplacesAnExistingLinkOrFileAtALinksPlace)
{
    TempDir dir;
    fs::create_directories(dir / "source");
    fs::create_symlink("new-target", dir / "source" / "link");
    fs::create_directories(dir / "copy");
    fs::create_symlink("old-target", dir / "copy" / "link");
    ASSERT_TRUE(CopyDirectoryTree(dir / "source", dir / "copy"));
    EXPECT_EQ(fs::read_symlink(dir / "copy" / "link"), "new-target");
    EXPECT_EQ(Snapshot(dir / "copy").size(), 1u);
}
#endif

// A folder link that leads out of the package is never followed, on any
// system: it is made anew, or where links cannot be made (wine) the copy
// fails, says so and is undone.
TEST(CopyDirectoryTree, NeverFollowsALinkToAFolder)
{
    TempDir dir;
    const fs::path source = dir / "source", copy = dir / "copy";
    WriteFile(source / "real.wav", "real");
    WriteFile(dir / "outside" / "secret.txt", "outside the package");
    ASSERT_TRUE(MakeFolderLink(source / "escape folder", dir / "outside"));

    LogCapture log;
    if (CopyDirectoryTree(source, copy)) {
        std::error_code error;
        EXPECT_TRUE(IsLink(copy / "escape folder", error)) << error.message();
        EXPECT_TRUE(log.errors().empty()) << log.All();
    } else {
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(log.All().Contains("Failed to copy the file '"
                                       + DisplayName(source / "escape folder") + "' to '"
                                       + DisplayName(copy / "escape folder") + "' (error "))
            << log.All();
    }
    EXPECT_EQ(ReadFile(dir / "outside" / "secret.txt"), "outside the package");
}

// Each failure leaves the destination exactly as it was: nothing half made,
// no temporary name behind, and the reason in the log.
TEST(CopyDirectoryTree, AFailureUndoesTheWholeCopy)
{
    const struct {
        const char* what;
        void (*prepare)(const fs::path& source, const fs::path& copy);
        const char* logged;
    } cases[] = {
#ifndef _WIN32
        // Windows has no pipes in a folder.
        {"a pipe in the tree",
         [](const fs::path& source, const fs::path&) {
             ASSERT_EQ(::mkfifo((source / "m" / "pipe").c_str(), 0644), 0);
         },
         "not a regular file"},
#endif
        {"a folder where a file goes",
         [](const fs::path&, const fs::path& copy) {
             WriteFile(copy / "m" / "z.wav" / "keep", "kept");
         },
         "Failed to copy the file"},
        {"a file where a folder goes",
         [](const fs::path&, const fs::path& copy) { WriteFile(copy / "m", "a file"); },
         "couldn't be created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path source = dir / "source", copy = dir / "copy";
        WriteFile(source / "a.wav", "new a");
        WriteFile(source / "m" / "b.wav", "new b");
        WriteFile(source / "m" / "z.wav", "new z");
        WriteFile(source / "n" / "c.wav", "new c");
        WriteFile(copy / "a.wav", "old a");
        c.prepare(source, copy);
        const TreeSnapshot before = Snapshot(copy);

        LogCapture log;
        EXPECT_FALSE(CopyDirectoryTree(source, copy));
        EXPECT_EQ(Snapshot(copy), before) << testing::PrintToString(PathsOf(Snapshot(copy)));
        EXPECT_TRUE(log.All().Contains(c.logged)) << log.All();
    }
}

// The reason after a failure is the one that belongs to the error: these
// come from libstdc++'s std::filesystem as C runtime error numbers, which on
// Windows mean something else as Win32 codes (17 is "cannot move the file
// to a different disk drive" there).
TEST(CopyDirectoryTree, AFailureIsLoggedWithItsOwnReason)
{
    const struct {
        const char* what;
        void (*prepare)(const fs::path& copy);
        std::errc reason;
        wxString (*expected)(const fs::path& source, const fs::path& copy);
    } cases[] = {
        {"a file where a folder goes", [](const fs::path& copy) { WriteFile(copy / "m", "file"); },
         std::errc::file_exists,
         [](const fs::path&, const fs::path& copy) {
             return "Directory '" + DisplayName(copy / "m") + "' couldn't be created";
         }},
        {"a folder where a file goes",
         [](const fs::path& copy) { fs::create_directories(copy / "m" / "b.wav" / "sub"); },
         std::errc::is_a_directory,
         [](const fs::path& source, const fs::path& copy) {
             return "Failed to copy the file '" + DisplayName(source / "m" / "b.wav") + "' to '"
                 + DisplayName(copy / "m" / "b.wav") + "'";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path source = dir / "source", copy = dir / "copy";
        WriteFile(source / "m" / "b.wav", "b");
        c.prepare(copy);
        LogCapture log;
        EXPECT_FALSE(CopyDirectoryTree(source, copy));
        const std::error_code reason = std::make_error_code(c.reason);
        const wxString expected = c.expected(source, copy)
            + wxString::Format(" (error %d: %s)", reason.value(), reason.message());
        ASSERT_EQ(log.errors().size(), 1u) << log.All();
        EXPECT_EQ(log.errors()[0], expected);
    }
}

TEST(CopyDirectoryTree, DestinationWithoutParentFails)
{
    TempDir dir;
    WriteFile(dir / "source" / "a.wav", "a");
    LogCapture log;
    EXPECT_FALSE(CopyDirectoryTree(dir / "source", dir / "missing" / "copy"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(log.All().Contains("couldn't be created")) << log.All();
}

TEST(CopyDirectoryTree, NothingChangesUntilCommitAndRollbackRestoresTheOldFiles)
{
    TempDir dir;
    WriteFile(dir / "source" / "a.wav", "new");
    WriteFile(dir / "source" / "sub" / "b.wav", "new b");
    WriteFile(dir / "copy" / "a.wav", "old");
    const TreeSnapshot before = Snapshot(dir / "copy");
    {
        StagedInstall staging;
        ASSERT_TRUE(CopyDirectoryTree(dir / "source", dir / "copy", staging));
        // The old file is untouched until Commit.
        EXPECT_EQ(ReadFile(dir / "copy" / "a.wav"), "old");
    } // not committed: undone
    EXPECT_EQ(Snapshot(dir / "copy"), before);

    StagedInstall staging;
    ASSERT_TRUE(CopyDirectoryTree(dir / "source", dir / "copy", staging));
    ASSERT_TRUE(staging.Commit());
    EXPECT_EQ(Snapshot(dir / "copy"), Snapshot(dir / "source"));
}

} // namespace
