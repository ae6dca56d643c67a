#include "install/install_ambience.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/fs/change_observer.h"
#include "install/progress/install_progress.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

// Answers yes to the `cancelAt`-th question whether to cancel (never when
// 0), and records what the install did before and after that answer.
class CancelAtQuestion : public InstallProgress {
public:
    explicit CancelAtQuestion(int cancelAt = 0) : m_cancelAt(cancelAt) {}

    int questions = 0;
    int reportsAfterYes = 0; // files and pieces reported after the yes
    bool commitStarted = false;
    int questionsAfterCommitStarted = 0;
    std::vector<std::string> files;
    // The bytes done in all, at each file's start and after each piece.
    std::vector<std::uint64_t> fileStarts, bytes;

    void OnFile(const fs::path& source) override
    {
        reportsAfterYes += saidYes();
        files.push_back(source.filename().string());
        fileStarts.push_back(bytes.empty() ? 0 : bytes.back());
    }
    void OnBytes(std::uint64_t done) override
    {
        reportsAfterYes += saidYes();
        bytes.push_back(done);
    }
    bool CancelRequested() override
    {
        questionsAfterCommitStarted += commitStarted;
        ++questions;
        return saidYes();
    }
    void OnCommitStarted() override { commitStarted = true; }

private:
    bool saidYes() const { return m_cancelAt > 0 && questions >= m_cancelAt; }
    int m_cancelAt;
};

// A file large enough to be copied in several pieces.
constexpr std::uint64_t kLongSize = 9u << 20;
void WriteLongFile(const InstallFixture& f, char fill)
{
    WriteFile(f.package / "Rain" / "long.wav", std::string(kLongSize, fill));
}

// A package with the long file.
struct CancelFixture : InstallFixture {
    CancelFixture() { WriteLongFile(*this, 'l'); }
};

// Cancels at every question the install asks, in turn, up to the first run
// that gets past them all and installs: until then each run stops at once,
// copies nothing more and leaves Humwell's folder exactly as it was.
void CancelAtEveryQuestionInTurn(const InstallFixture& f)
{
    const TreeSnapshot before = Snapshot(f.humwell);
    for (int n = 1;; ++n) {
        SCOPED_TRACE("cancelled at question " + std::to_string(n));
        CancelAtQuestion progress(n);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, &progress);
        if (outcome.result == Result::Installed) {
            EXPECT_TRUE(progress.commitStarted);
            EXPECT_EQ(progress.questionsAfterCommitStarted, 0);
            EXPECT_GT(n, 8) << "too few places to cancel at to test";
            break;
        }
        EXPECT_EQ(outcome.result, Result::Cancelled);
        EXPECT_TRUE(outcome.humwellUnchanged);
        EXPECT_EQ(progress.questions, n) << "asked again after the answer was yes";
        EXPECT_EQ(progress.reportsAfterYes, 0) << "went on copying after the answer was yes";
        EXPECT_FALSE(progress.commitStarted);
        EXPECT_EQ(PathsOf(Snapshot(f.humwell)), PathsOf(before));
        EXPECT_TRUE(Snapshot(f.humwell) == before);
        EXPECT_TRUE(log.errors().empty() && log.warnings().empty()) << log.All();
        ASSERT_LT(n, 1000);
    }
}

// A cancel at any moment before the commit undoes a first install and a
// reinstall, and, where small files in new folders are copied on two
// threads, stops both and leaves nothing of either behind.
TEST(InstallCancel, EveryCancelBeforeTheCommitUndoesTheInstall)
{
    const struct {
        const char* what;
        void (*prepare)(InstallFixture& f);
    } cases[] = {
        {"a first install", [](InstallFixture& f) { WriteLongFile(f, 'l'); }},
        {"a reinstall",
         [](InstallFixture& f) {
             WriteLongFile(f, 'l');
             ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, Result::Installed);
             // New content for the files, so that a replacement put in place
             // by mistake shows.
             WriteFile(f.package / "data" / "rain.dat", "layers=3\n");
             WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, again");
             WriteFile(f.package / "Rain" / "new.wav", "RIFF new");
             WriteLongFile(f, 'L');
         }},
        {"an install of many small files",
         [](InstallFixture& f) {
             for (int i = 0; i < 60; ++i)
                 WriteFile(f.package / "Rain" / ("d" + std::to_string(i % 3))
                               / (std::to_string(i) + ".wav"),
                           std::string(std::size_t(i) * 1000, 's'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        c.prepare(f);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        CancelAtEveryQuestionInTurn(f);
    }
}

// The pieces of long.wav written so far, as the change observer sees them:
// only "copy piece" on the install's thread while long.wav is its current
// file counts (the copy threads copy small files meanwhile). The piece is
// seen where it is written, not in the byte counts, which
// CountedAlongsideProgress holds back until the audio tree is counted.
struct LongFilePieces {
    fs::path humwell;
    std::atomic<bool> current{false};
    std::thread::id installThread;
    int pieces = 0;                // the install's thread only
    std::uintmax_t firstPiece = 0; // the copy's length after its first piece
};
LongFilePieces* g_longFile = nullptr;

// The largest file under `folder`: the long file being copied, whatever
// name it is copied under.
std::uintmax_t LargestFileSize(const fs::path& folder)
{
    std::uintmax_t largest = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored))
            largest = std::max(largest, it->file_size(ignored));
    }
    return largest;
}

std::error_code NotePieceOfLongFile(const char* change)
{
    LongFilePieces* watch = g_longFile;
    if (!watch || std::strcmp(change, "copy piece") != 0
        || !watch->current.load(std::memory_order_acquire)
        || std::this_thread::get_id() != watch->installThread)
        return {};
    if (++watch->pieces == 1)
        watch->firstPiece = LargestFileSize(watch->humwell);
    return {};
}

// Cancels from the first question after the first piece of long.wav has
// been written, for an install on the thread that makes it.
class CancelInLongFile : public CancelAtQuestion {
public:
    explicit CancelInLongFile(const fs::path& humwell)
    {
        // InstallAmbience runs on the thread that calls it.
        m_watch.installThread = std::this_thread::get_id();
        m_watch.humwell = humwell;
        g_longFile = &m_watch;
        SetChangeObserver(NotePieceOfLongFile);
    }
    ~CancelInLongFile() override
    {
        SetChangeObserver(nullptr);
        g_longFile = nullptr;
    }
    CancelInLongFile(const CancelInLongFile&) = delete;
    CancelInLongFile& operator=(const CancelInLongFile&) = delete;

    void OnFile(const fs::path& source) override
    {
        CancelAtQuestion::OnFile(source);
        m_watch.current.store(source.filename() == "long.wav", std::memory_order_release);
    }
    bool CancelRequested() override
    {
        CancelAtQuestion::CancelRequested();
        if (m_watch.pieces > 0 && !yes) {
            yes = true;
            filesAtYes = files.size();
        }
        return yes;
    }
    int piecesOfLongFile() const { return m_watch.pieces; }
    std::uintmax_t firstPiece() const { return m_watch.firstPiece; }

    bool yes = false;
    std::size_t filesAtYes = 0;

private:
    LongFilePieces m_watch;
};

TEST(InstallCancel, StopsBetweenPiecesOfOneFile)
{
    // copy_file_range copies within one file system (in pieces of 2 MiB);
    // from a memory file system the copy goes through a buffer (of 1 MiB).
    // Windows has one way of copying (and no /dev/shm).
#ifdef _WIN32
    const fs::path otherFileSystem;
    const bool ways[] = {false};
#else
    const fs::path otherFileSystem = "/dev/shm";
    const bool ways[] = {false, true};
#endif
    std::vector<std::uintmax_t> firstPieces;
    for (const bool fromOtherFileSystem : ways) {
        SCOPED_TRACE(fromOtherFileSystem ? "from another file system" : "on one file system");
        if (fromOtherFileSystem && !fs::is_directory(otherFileSystem)) {
            ADD_FAILURE() << otherFileSystem << " is missing";
            continue;
        }
        CancelFixture f;
        std::optional<TempDir> elsewhere;
        fs::path package = f.package;
        if (fromOtherFileSystem) {
            elsewhere.emplace(otherFileSystem);
            package = elsewhere->path() / "package";
            fs::copy(f.package, package, fs::copy_options::recursive);
        }
        const TreeSnapshot before = Snapshot(f.humwell);
        CancelInLongFile progress(f.humwell);
        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(package, f.humwell, &progress);
        EXPECT_EQ(outcome.result, Result::Cancelled);
        EXPECT_TRUE(progress.yes) << "no piece of long.wav was seen";
        // One piece, and nothing after it: no second piece, no other file.
        EXPECT_EQ(progress.piecesOfLongFile(), 1);
        ASSERT_FALSE(progress.files.empty());
        EXPECT_EQ(progress.files.back(), "long.wav");
        EXPECT_EQ(progress.files.size(), progress.filesAtYes);
        EXPECT_GT(progress.firstPiece(), 0u);
        EXPECT_LT(progress.firstPiece(), kLongSize);
        firstPieces.push_back(progress.firstPiece());
        EXPECT_TRUE(Snapshot(f.humwell) == before);
        EXPECT_TRUE(log.errors().empty()) << log.All();
    }
#ifndef _WIN32
    ASSERT_EQ(firstPieces.size(), 2u);
    EXPECT_NE(firstPieces[0], firstPieces[1]) << "both cases took the same way of copying";
#endif
}

TEST(InstallCancel, ACancelOnceTheCommitHasBegunIsNotHeard)
{
    InstallFixture f;
    class CancelAtCommit : public CancelAtQuestion {
    public:
        bool CancelRequested() override
        {
            CancelAtQuestion::CancelRequested();
            return commitStarted;
        }
    } progress;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell, &progress);
    EXPECT_EQ(outcome.result, Result::Installed);
    EXPECT_TRUE(progress.commitStarted);
    EXPECT_EQ(progress.questionsAfterCommitStarted, 0);
    EXPECT_EQ(ReadFile(f.humwell / "data" / "descriptor.lst"), "Wind:wind.dat\r\nRain:rain.dat\r\n");
    EXPECT_EQ(Snapshot(f.humwell / "audio" / "Rain"), Snapshot(f.package / "Rain"));
}

} // namespace
