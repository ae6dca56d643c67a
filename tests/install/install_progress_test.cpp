#include "install/progress/install_progress.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_ambience.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// Every call in the order it came, and from which thread.
class RecordedProgress : public InstallProgress {
public:
    enum class Kind { Start, File, Bytes };
    struct Event {
        Kind kind;
        std::uint64_t value;
        fs::path file;
    };
    std::vector<Event> events;
    bool otherThread = false;
    void OnStart(std::uint64_t total) override { Record({Kind::Start, total, {}}); }
    void OnFile(const fs::path& source) override { Record({Kind::File, 0, source}); }
    void OnBytes(std::uint64_t done) override { Record({Kind::Bytes, done, {}}); }
private:
    void Record(Event event)
    {
        otherThread = otherThread || std::this_thread::get_id() != m_thread;
        events.push_back(std::move(event));
    }
    std::thread::id m_thread = std::this_thread::get_id();
};

// The total comes once and before the first byte count; the byte counts never go back and end at the
// total; every file of the package is named, once; and every call comes from
// the install's thread, although files are copied on two.
TEST(InstallProgress, ReportsTheTotalFirstThenGrowsToIt)
{
    const struct {
        const char* what;
        void (*add)(const fs::path& audio);
    } cases[] = {
        {"a file copied in several pieces, and a link",
         [](const fs::path& audio) {
             WriteFile(audio / "long.wav", std::string(40u << 20, 'r'));
#ifndef _WIN32
             // (Wine shows a link to a file as the file itself.)
             fs::create_symlink("long.wav", audio / "alias.wav");
#endif
         }},
        {"many small files in new folders",
         [](const fs::path& audio) {
             for (int i = 0; i < 400; ++i)
                 WriteFile(audio / ("f" + std::to_string(i % 7)) / (std::to_string(i) + ".wav"),
                           std::string(std::size_t(i) * 97, char('a' + i % 26)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        c.add(f.package / "Rain");
        std::set<fs::path> packageFiles;
        std::uint64_t total = 0;
        for (const fs::path& file : {f.package / "data" / "rain.dat", f.package / "images" / "rain.png"}) {
            packageFiles.insert(file);
            total += fs::file_size(file);
        }
        for (const auto& entry : fs::recursive_directory_iterator(f.package / "Rain")) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                packageFiles.insert(entry.path());
                total += entry.file_size();
            }
        }

        RecordedProgress progress;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell, &progress).result,
                  InstallOutcome::Result::Installed);
        EXPECT_FALSE(progress.otherThread);
        std::uint64_t last = 0;
        std::set<fs::path> named;
        std::size_t starts = 0, byteReports = 0;
        for (std::size_t i = 0; i < progress.events.size(); ++i) {
            const RecordedProgress::Event& event = progress.events[i];
            switch (event.kind) {
            case RecordedProgress::Kind::Start:
                ++starts;
                EXPECT_EQ(event.value, total);
                break;
            case RecordedProgress::Kind::File:
                EXPECT_TRUE(named.insert(event.file).second) << event.file << " named twice";
                break;
            case RecordedProgress::Kind::Bytes:
                ASSERT_EQ(starts, 1u) << "a byte count before the total, event " << i;
                EXPECT_LE(last, event.value) << "event " << i;
                last = event.value;
                ++byteReports;
                break;
            }
        }
        EXPECT_EQ(starts, 1u);
        EXPECT_GT(byteReports, 2u);
        EXPECT_EQ(last, total);
        EXPECT_EQ(named, packageFiles);
    }
}

// The package's audio files as the Humwell folder holds them now, whatever
// else lies beside them there.
bool AudioInPlace(const InstallFixture& f)
{
    const TreeSnapshot installed = Snapshot(f.humwell / "audio" / "Rain");
    for (const auto& [path, entry] : Snapshot(f.package / "Rain")) {
        const auto found = installed.find(path);
        if (found == installed.end() || !(found->second == entry))
            return false;
    }
    return true;
}

// Installed is told once, when everything is in place and on the disk but
// before the old contents that a reinstall kept for undoing are removed,
// so that the user need not wait for gigabytes to be freed; never for an
// install that does not succeed.
TEST(InstallProgress, TellsInstalledOnceInPlaceAndBeforeTheTidyingUp)
{
    struct Watch : InstallProgress {
        const InstallFixture* f = nullptr;
        bool cancel = false, commitStarted = false, inPlaceWhenTold = false;
        int told = 0;
        std::vector<std::string> temporaryWhenTold;
        std::string listWhenTold;
        bool CancelRequested() override { return cancel; }
        void OnCommitStarted() override { commitStarted = true; }
        void OnInstalled() override
        {
            ++told;
            inPlaceWhenTold = commitStarted && AudioInPlace(*f);
            listWhenTold = ReadFile(f->humwell / "data" / "descriptor.lst");
            temporaryWhenTold = TemporaryNamesIn(f->humwell);
        }
    };

    InstallFixture f;
    PrepareReinstall(f);
    Watch watch;
    watch.f = &f;
    ASSERT_EQ(InstallAmbience(f.package, f.humwell, &watch).result,
              InstallOutcome::Result::Installed);
    EXPECT_EQ(watch.told, 1);
    EXPECT_TRUE(watch.inPlaceWhenTold);
    EXPECT_EQ(watch.listWhenTold, "Wind:wind.dat\r\nRain:rain.dat\r\n");
    const auto keptOld = [](const std::string& path) {
        return path.find("-old-") != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(watch.temporaryWhenTold.begin(), watch.temporaryWhenTold.end(), keptOld))
        << "no old content was left to remove after the success was told";
    EXPECT_EQ(TemporaryNamesIn(f.humwell), std::vector<std::string>());

    WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, third version");
    Watch cancelled;
    cancelled.f = &f;
    cancelled.cancel = true;
    EXPECT_EQ(InstallAmbience(f.package, f.humwell, &cancelled).result,
              InstallOutcome::Result::Cancelled);
    EXPECT_EQ(cancelled.told, 0);
}

} // namespace
