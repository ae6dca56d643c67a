// An identity names the entry itself, never what a link leads to, the same
// whether asked by path or relative to an open folder; it stays with the
// entry across a rename, and a new entry under the same name has another,
// also where the file system hands it the removed one's inode.

#include "install/fs/file_identity.h"

#include <functional>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/install/test_support.h"

namespace {

using namespace test;

// A folder open for IdentityAt while it lives.
class OpenFolderHandle {
public:
    explicit OpenFolderHandle(const fs::path& folder)
    {
#ifdef _WIN32
        m_handle = reinterpret_cast<std::intptr_t>(
            ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
#else
        m_handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    ~OpenFolderHandle()
    {
#ifdef _WIN32
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
#else
        ::close(static_cast<int>(m_handle));
#endif
    }
    OpenFolderHandle(const OpenFolderHandle&) = delete;
    OpenFolderHandle& operator=(const OpenFolderHandle&) = delete;
    std::intptr_t get() const { return m_handle; }
private:
    std::intptr_t m_handle = -1;
};

TEST(FileIdentity, NamesTheEntryItselfAndStaysWithItAcrossARename)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a file", [](const fs::path& at) { WriteFile(at, "content"); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
#ifndef _WIN32
        {"a link to a file", [](const fs::path& at) { fs::create_symlink("target", at); }},
        {"a link that leads nowhere", [](const fs::path& at) { fs::create_symlink("nothing", at); }},
        // Asked without waiting for a writer.
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        WriteFile(folder / "target", "the link's target");
        c.make(folder / "entry");

        FileIdentity byPath, relative, target;
        ASSERT_FALSE(IdentityOf(folder / "entry", byPath));
        {
            const OpenFolderHandle open(folder.path());
            ASSERT_FALSE(IdentityAt(open.get(), "entry", relative));
        }
        ASSERT_FALSE(IdentityOf(folder / "target", target));
        EXPECT_EQ(byPath, relative);
        EXPECT_NE(byPath, target);

        fs::rename(folder / "entry", folder / "renamed");
        FileIdentity renamed;
        ASSERT_FALSE(IdentityOf(folder / "renamed", renamed));
        EXPECT_EQ(renamed, byPath);

        // Made again under the name at once, where its inode may well be
        // the removed one's, and its birth time too (taken from a coarse
        // clock): the generation, where there is one, tells them apart.
        fs::remove(folder / "renamed");
        c.make(folder / "renamed");
        FileIdentity again;
        ASSERT_FALSE(IdentityOf(folder / "renamed", again));
        if (byPath.Has(IdentityProof::Generation)) {
            EXPECT_NE(again, byPath);
        }
    }
}

TEST(FileIdentity, OfAMissingEntryIsNoSuchFile)
{
    TempDir folder;
    FileIdentity identity;
    EXPECT_EQ(IdentityOf(folder / "missing", identity), std::errc::no_such_file_or_directory);
}

} // namespace
