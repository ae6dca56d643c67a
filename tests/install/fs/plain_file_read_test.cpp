// ReadPlainFileAt, by which Humwell's list and the package description are
// read: only a plain file at the name, no larger than its limit, is read,
// through the held folder and never through a link; the answer says what
// else stands there.

#include "install/fs/own_file.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "install/fs/held_folder.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

TEST(PlainFileRead, ReadsOnlyAPlainFileOfBoundedSize)
{
    constexpr std::uint64_t kLargest = 64;
    const struct {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& outside)> make;
        std::error_code expected;
    } cases[] = {
        {"a plain file", [](const fs::path& at, const fs::path&) { WriteFile(at, "Wind:wind.dat\r\n"); },
         {}},
        {"a plain file of just the limit",
         [](const fs::path& at, const fs::path&) { WriteFile(at, std::string(kLargest, 'x')); }, {}},
        {"nothing", [](const fs::path&, const fs::path&) {},
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         make_error_code(FileIoError::NotAPlainFile)},
        {"a file one byte over the limit",
         [](const fs::path& at, const fs::path&) { WriteFile(at, std::string(kLargest + 1, 'x')); },
         make_error_code(FileIoError::TooLarge)},
#ifndef _WIN32 // wine makes no symbolic links, and Windows folders hold no FIFOs
        {"a FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0666); },
         make_error_code(FileIoError::NotAPlainFile)},
        {"a link to a plain file",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); },
         std::make_error_code(std::errc::too_many_symbolic_link_levels)},
        {"a link to a device",
         [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
         std::make_error_code(std::errc::too_many_symbolic_link_levels)},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "data");
        WriteFile(dir / "outside", "not to be read");
        c.make(dir / "data" / "descriptor.lst", dir / "outside");
        std::error_code error;
        const HeldFolderPtr data = HeldFolder::OpenTop(dir / "data", error);
        ASSERT_TRUE(data) << error.message();
        std::string bytes = "stale";
        FileIdentity identity;
        FileOwnership ownership;
        error = ReadPlainFileAt(*data, "descriptor.lst", kLargest, bytes, identity, &ownership);
        // As a condition: a missing file is errno's ENOENT, the system's.
        EXPECT_TRUE(c.expected ? error == c.expected.default_error_condition() : !error)
            << error.message();
        if (c.expected) {
            EXPECT_NE(bytes, "not to be read");
            continue;
        }
        EXPECT_EQ(bytes, ReadFile(dir / "data" / "descriptor.lst"));
        FileIdentity atTheName;
        ASSERT_FALSE(IdentityOf(dir / "data" / "descriptor.lst", atTheName));
        EXPECT_TRUE(identity == atTheName);
#ifndef _WIN32
        struct stat status;
        ASSERT_EQ(::stat((dir / "data" / "descriptor.lst").c_str(), &status), 0);
        EXPECT_TRUE(ownership.known);
        EXPECT_EQ(ownership.mode, status.st_mode & 07777);
        EXPECT_EQ(ownership.owner, status.st_uid);
        EXPECT_EQ(ownership.group, status.st_gid);
#endif
    }
}

} // namespace
