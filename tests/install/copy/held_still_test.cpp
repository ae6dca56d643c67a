// A package file that another program changes while it is copied: the copy
// would match neither version, so the copy fails, and with it the install,
// which is undone. On POSIX the CTest entry install_tests_copy_by_buffer
// runs these again with copy_file_range refused, for the buffered copy.

#include "install/fs/file_io.h"
#include "install/install_ambience.h"

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/fs/file_io_error.h"
#include "install/fs/flush_plan.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

enum class Change {
    Grown,
    Shrunk,
    // A new modification time: rewritten in place, same size, on POSIX;
    // on Windows, which keeps other writers out while the copy holds the
    // file open, only its time is set, as any program may still do.
    Retouched,
};

const char* ChangeName(Change change)
{
    switch (change) {
    case Change::Grown: return "Grown";
    case Change::Shrunk: return "Shrunk";
    case Change::Retouched: return "Retouched";
    }
    return "?";
}

// Changes `file` as another program would; false where this platform keeps
// such a change out while the copy holds the file.
bool ChangeFile(const fs::path& file, Change change)
{
#ifdef _WIN32
    if (change != Change::Retouched)
        return false;
    HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const bool set = ::SetFileTime(handle, nullptr, nullptr, &now);
    ::CloseHandle(handle);
    return set;
#else
    const std::uintmax_t size = fs::file_size(file);
    if (change == Change::Shrunk)
        return ::truncate(file.c_str(), static_cast<off_t>(size / 2)) == 0;
    const int fd = ::open(file.c_str(), change == Change::Grown ? O_WRONLY | O_APPEND : O_WRONLY);
    if (fd < 0)
        return false;
    const std::string bytes(1000, 'X');
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return written;
#endif
}

// Written an hour ago, as a package is: a rewrite now gives it a new time
// even where the clock that stamps files is coarse.
void WriteOldFile(const fs::path& file, const std::string& bytes)
{
    WriteFile(file, bytes);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

class HeldStillCopy : public ::testing::TestWithParam<Change> {};

// Changed after the first piece of a copy of several.
TEST_P(HeldStillCopy, ASourceChangedDuringTheCopyFailsIt)
{
    TempDir dir;
    const std::string bytes(std::size_t(5) << 20, 's');
    WriteOldFile(dir / "source.wav", bytes);
    bool changed = false, applies = true;
    const ByteCounter changeOnce = [&](std::uint64_t) {
        if (!changed) {
            changed = true;
            applies = ChangeFile(dir / "source.wav", GetParam());
        }
        return true;
    };
    const std::error_code error = CopyFileContents(dir / "source.wav", dir / "copy.wav", changeOnce);
    if (!applies)
        GTEST_SKIP() << "the copy keeps this change out here";
    ASSERT_TRUE(changed);
    EXPECT_EQ(error, FileIoError::SourceChanged) << error.message();
    EXPECT_FALSE(fs::exists(dir / "copy.wav"));
}

INSTANTIATE_TEST_SUITE_P(, HeldStillCopy,
                         ::testing::Values(Change::Grown, Change::Shrunk, Change::Retouched),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return ChangeName(info.param);
                         });

// The control: a source left alone is copied, however many pieces it takes.
TEST(HeldStillUnchanged, ASourceLeftAloneIsCopied)
{
    TempDir dir;
    const std::string bytes(std::size_t(5) << 20, 's');
    WriteOldFile(dir / "source.wav", bytes);
    FlushPlan plan;
    EXPECT_FALSE(CopyFileContents(dir / "source.wav", dir / "copy.wav", nullptr, &plan));
    EXPECT_EQ(ReadFile(dir / "copy.wav"), bytes);
}

// The observer changes the source once its copy has begun (once the copy's
// file exists), and remembers on which thread.
fs::path g_source, g_audio, g_copyName;
Change g_change;
std::atomic<bool> g_changed{false}, g_applied{false}, g_changedOnInstallThread{false};
std::thread::id g_installThread;

// Whether the copy of the ambience's file exists: inside the ambience's
// folder, which has a temporary name until the commit.
bool CopyBegun()
{
    std::error_code error;
    for (fs::directory_iterator it(g_audio, error), end; !error && it != end; it.increment(error)) {
        if (fs::exists(it->path() / g_copyName))
            return true;
    }
    return false;
}

std::error_code ChangeSourceDuringItsCopy(const char* change)
{
    // The copy threads make changes too: only one of them changes the source.
    if (std::string(change) != "copy piece" || g_changed || !CopyBegun() || g_changed.exchange(true))
        return {};
    g_changedOnInstallThread = std::this_thread::get_id() == g_installThread;
    g_applied = ChangeFile(g_source, g_change);
    return {};
}

struct InstallCase {
    const char* name;
    bool onCopyThread; // a small file in a new folder, for the copy threads
    Change change;
};

void PrintTo(const InstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeldStillInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(HeldStillInstall, FailsNamingTheFileAndIsUndone)
{
    const InstallCase& c = GetParam();
    InstallFixture f;
    // The audio folder holds one file: a large one stays on the install's
    // thread, a small one is the first and only one the copy threads get.
    fs::remove_all(f.package / "Rain");
    const fs::path source = f.package / "Rain" / "only.wav";
    WriteOldFile(source, std::string(c.onCopyThread ? 3000 : std::size_t(5) << 20, 'o'));
    const TreeSnapshot before = Snapshot(f.humwell);

    g_source = source;
    g_audio = f.humwell / "audio";
    g_copyName = "only.wav";
    g_change = c.change;
    g_changed = g_applied = false;
    g_installThread = std::this_thread::get_id();
    SetChangeObserver(ChangeSourceDuringItsCopy);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    SetChangeObserver(nullptr);
    ASSERT_TRUE(g_changed);
    if (!g_applied)
        GTEST_SKIP() << "the copy keeps this change out here";
    EXPECT_EQ(g_changedOnInstallThread, !c.onCopyThread);

    EXPECT_EQ(outcome.result, Result::Failed);
    EXPECT_TRUE(outcome.humwellUnchanged);
    EXPECT_EQ(Snapshot(f.humwell), before);
    const wxString errors = log.All();
    EXPECT_TRUE(errors.Contains("only.wav") && errors.Contains("changed while it was being copied"))
        << errors;
}

INSTANTIATE_TEST_SUITE_P(
    , HeldStillInstall,
    ::testing::Values(InstallCase{"GrownOnTheInstallThread", false, Change::Grown},
                      InstallCase{"ShrunkOnTheInstallThread", false, Change::Shrunk},
                      InstallCase{"RetouchedOnTheInstallThread", false, Change::Retouched},
                      InstallCase{"GrownOnTheCopyThread", true, Change::Grown},
                      InstallCase{"ShrunkOnTheCopyThread", true, Change::Shrunk},
                      InstallCase{"RetouchedOnTheCopyThread", true, Change::Retouched}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

} // namespace
