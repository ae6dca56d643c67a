// Another local user who can write into Humwell's folder, while the
// installer runs as root: a journal he writes is not acted on, a file he
// puts at a kept name is not put back, and an ambience he renames to one
// of the installer's temporary names is not removed, by the undo of a
// failed commit or by the mending of a killed install. The other user is
// uid and gid 65534 (nobody) through setpriv, so these need root. POSIX
// only.

#include "install/commit/killed_install_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/commit/install_journal.h"
#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/install_ambience.h"
#include "install/names/display_name.h"
#include "tests/install/killed_install.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;
using Result = InstallOutcome::Result;

const char kId[] = "0123456789abcdef";
constexpr unsigned kOtherUser = 65534;

// Runs `command` in a shell as the other user, `input` (a file root
// reads) on its standard input; its exit status.
int AsOtherUser(const std::string& command, const fs::path& input = "/dev/null")
{
    const std::string line = "setpriv --reuid=" + std::to_string(kOtherUser) + " --regid="
        + std::to_string(kOtherUser) + " --clear-groups sh -c " + ShellQuoted(command) + " < "
        + ShellQuoted(input);
    return std::system(line.c_str());
}

// Why these tests cannot run here, or empty.
std::string WhyNotHere()
{
    if (::geteuid() != 0)
        return "needs root, to be another user through setpriv";
    if (AsOtherUser("true") != 0)
        return "setpriv cannot run a command as uid 65534 here";
    return {};
}

// Lets the other user reach `folder` from the test's own temporary folder.
void OpenToOthers(const fs::path& folder, mode_t mode = 0755)
{
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << Text(folder);
}

// The installed ambience Wind, beside the fixture's Rain to be installed.
void AddWind(const InstallFixture& f)
{
    WriteFile(f.humwell / "data" / "descriptor.lst", "Wind:wind.dat\r\n");
    WriteFile(f.humwell / "data" / "wind.dat", "wind");
    WriteFile(f.humwell / "images" / "wind.png", "wind image");
    WriteFile(f.humwell / "audio" / "Wind" / "a.wav", "RIFF wind a");
    WriteFile(f.humwell / "audio" / "Wind" / "deep" / "b.wav", "RIFF wind b");
}

FileIdentity IdentityOfPath(const fs::path& path)
{
    FileIdentity identity;
    EXPECT_FALSE(IdentityOf(path, identity)) << Text(path);
    return identity;
}

// Writes to `to` a journal as the installer writes one, of an "install of
// Wind" whose new entries carry the real identities of Wind's installed
// files (anyone can read them), and a replacement of the list (entry 3)
// whose kept old version would be whatever has its kept name, undoing
// recorded: root's next install would remove Wind and put that file in the
// list's place.
void WriteJournalAgainstWind(const fs::path& humwell, const fs::path& to)
{
    const fs::path data = humwell / "data", images = humwell / "images",
                   wind = humwell / "audio" / "Wind";
    {
        InstallJournal journal;
        ASSERT_FALSE(journal.Begin(humwell, kId, {data / "wind.dat", images / "wind.png", wind},
                                   {data, images, humwell / "audio"}, {wind}));
        ASSERT_FALSE(journal.RecordEntry(0, data / "wind.dat", IdentityOfPath(data / "wind.dat"),
                                         false));
        ASSERT_FALSE(journal.RecordEntry(1, images / "wind.png",
                                         IdentityOfPath(images / "wind.png"), false));
        ASSERT_FALSE(journal.RecordEntry(2, wind, IdentityOfPath(wind), false));
        ASSERT_FALSE(journal.RecordEntry(3, data / "descriptor.lst",
                                         IdentityOfPath(data / "descriptor.lst"), true));
        ASSERT_FALSE(journal.Flush());
        // Undone, whatever is in place.
        ASSERT_FALSE(journal.RecordUndoing());
    }
    fs::copy_file(JournalPath(humwell), to);
    ASSERT_EQ(::unlink(JournalPath(humwell).c_str()), 0);
}

// In a sticky folder that everyone may write into (as the system's
// temporary folder is), the other user cannot remove root's files; a
// journal of his is refused, naming it and him, and Wind stays. So is a
// journal of root's that others may change: anyone could have written
// what it says.
TEST(AnotherUsersEntries, AJournalNotItsUsersAloneIsRefusedAndChangesNothing)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool writtenByOther;
        mode_t mode;
        const char* named;
    } cases[] = {
        {"written by another user", true, 0644, "nobody"},
        {"root's, that its group may change", false, 0664, "others than its owner"},
        {"root's, that anyone may change", false, 0646, "others than its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallFixture f;
        OpenToOthers(f.root.path());
        OpenToOthers(f.humwell);
        AddWind(f);
        const fs::path data = f.humwell / "data", journal = JournalPath(f.humwell);
        OpenToOthers(data, 01777);
        const fs::path bytes = f.root / "journal";
        WriteJournalAgainstWind(f.humwell, bytes);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(AsOtherUser("echo 'Evil:evil.dat' > "
                              + ShellQuoted(KeptOldName(data, kId, 3))),
                  0);
        if (c.writtenByOther) {
            ASSERT_EQ(AsOtherUser("cat > " + ShellQuoted(journal), bytes), 0);
        } else {
            fs::copy_file(bytes, journal);
            ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
        }
        const TreeSnapshot before = Snapshot(f.humwell);

        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
        EXPECT_EQ(outcome.result, Result::Refused) << log.All();
        EXPECT_TRUE(outcome.message.Contains(DisplayName(journal))) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains(c.named)) << outcome.message;
        EXPECT_TRUE(outcome.message.Contains("install again")) << outcome.message;
        EXPECT_EQ(Snapshot(f.humwell), before);
    }
}

// What a killed install of Rain left: its journal, of root's, with the list
// in place, undoing recorded; at the list's kept name what `keep` put
// there, and the other user's list "owner" of Humwell's folder. Undoing
// puts back only a kept version that proves itself: a second link to the
// old list (the identity recorded, whoever owns it), a copy the install
// made (its user's, made while it ran); never the other user's own file.
TEST(AnotherUsersEntries, AKeptOldVersionGoesBackOnlyWhereItProvesItself)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    enum class Kept { OtherUsersFile, SecondLinkOfTheOldList, InstallersCopy };
    const struct {
        const char* what;
        Kept kept;
        bool putBack;
    } cases[] = {
        {"the other user's own file", Kept::OtherUsersFile, false},
        {"a second link to the old list, which the other user owns", Kept::SecondLinkOfTheOldList, true},
        {"a copy of the old list the install made", Kept::InstallersCopy, true},
    };
    const std::string oldList = "Wind:wind.dat\r\n", newList = oldList + "Rain:rain.dat\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        OpenToOthers(root.path());
        const fs::path humwell = root / "humwell", data = humwell / "data";
        const fs::path list = data / "descriptor.lst", kept = KeptOldName(data, kId, 0);
        WriteFile(list, oldList);
        fs::create_directories(humwell / "images");
        fs::create_directories(humwell / "audio");
        OpenToOthers(humwell);
        OpenToOthers(data, 01777);
        ASSERT_EQ(::chown(list.c_str(), kOtherUser, kOtherUser), 0);
        const FileIdentity replaced = IdentityOfPath(list);
        if (c.kept == Kept::SecondLinkOfTheOldList)
            fs::create_hard_link(list, kept);

        InstallJournal journal;
        ASSERT_FALSE(journal.Begin(humwell, kId,
                                   {data / "rain.dat", humwell / "images" / "rain.png",
                                    humwell / "audio" / "Rain"},
                                   {data, humwell / "images", humwell / "audio"},
                                   {humwell / "audio" / "Rain"}));
        if (c.kept == Kept::InstallersCopy)
            WriteFile(kept, oldList);
        WriteFile(data / "new", newList);
        fs::rename(data / "new", list);
        if (c.kept == Kept::OtherUsersFile) {
            ASSERT_EQ(AsOtherUser("printf 'Evil:evil.dat\\r\\n' > " + ShellQuoted(kept)), 0);
        }
        ASSERT_FALSE(journal.RecordEntry(0, list, IdentityOfPath(list), true, true, replaced));
        ASSERT_FALSE(journal.Flush());
        ASSERT_FALSE(journal.RecordUndoing());

        LogCapture log;
        EXPECT_EQ(MendKilledInstall(humwell).outcome, MendOutcome::Mended) << log.All();
        if (c.putBack) {
            EXPECT_EQ(ReadFile(list), oldList);
            EXPECT_FALSE(fs::exists(kept));
        } else {
            EXPECT_EQ(ReadFile(list), newList);
            EXPECT_EQ(ReadFile(kept), "Evil:evil.dat\r\n");
            EXPECT_TRUE(log.All().Contains(DisplayName(kept))) << log.All();
        }
    }
}

// What the change observer does in the test below: at the commit's first
// rename, the ambience's staged folder is moved aside and Wind given its
// name, as another user who can write into the audio folder could.
fs::path g_audio;
std::string g_stagedName;

std::error_code RenameWindToTheStagedName(const char* change)
{
    if (!g_stagedName.empty() || std::strcmp(change, "put new in place") != 0)
        return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(g_audio)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".humwell-install-", 0) == 0 && name.find("-new-") != std::string::npos) {
            g_stagedName = name;
            fs::rename(entry.path(), g_audio / "moved aside");
            fs::rename(g_audio / "Wind", entry.path());
            break;
        }
    }
    return {};
}

// The commit fails (what is under the staged name is not what the install
// made there), and its undo leaves Wind where it is, saying so, instead of
// removing whatever has the staged name.
TEST(AnotherUsersEntries, AnAmbienceRenamedToTheStagedNameDuringTheCommitStays)
{
    InstallFixture f;
    AddWind(f);
    const TreeSnapshot wind = Snapshot(f.humwell / "audio" / "Wind");
    g_audio = f.humwell / "audio";
    g_stagedName.clear();
    SetChangeObserver(RenameWindToTheStagedName);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    SetChangeObserver(nullptr);
    ASSERT_FALSE(g_stagedName.empty()) << "the commit made no rename";
    EXPECT_EQ(outcome.result, Result::Failed) << log.All();
    EXPECT_EQ(Snapshot(g_audio / g_stagedName), wind);
    EXPECT_TRUE(log.All().Contains(g_stagedName) && log.All().Contains("was left as it is"))
        << log.All();
}

// At the commit's second replacement, once the first (the data file) has
// its old content kept, Wind's data file is moved to the kept name, and
// the commit fails there.
fs::path g_data;
std::string g_keptName;
int g_replacements = 0;

std::error_code MoveWindsDataFileToTheKeptName(const char* change)
{
    if (std::strcmp(change, "replace") != 0 || ++g_replacements != 2)
        return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(g_data)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".humwell-install-", 0) == 0 && name.find("-old-") != std::string::npos) {
            g_keptName = name;
            fs::rename(g_data / "wind.dat", entry.path());
        }
    }
    return std::make_error_code(std::errc::io_error);
}

// The undo puts back only what the commit kept: Wind's data file, moved
// to the kept name meanwhile, is not renamed over the reinstalled data
// file; it stays, and the log names it.
TEST(AnotherUsersEntries, AnEntryMovedToAKeptNameDuringTheCommitIsNotPutBack)
{
    InstallFixture f;
    PrepareReinstall(f);
    WriteFile(f.humwell / "data" / "wind.dat", "wind");
    g_data = f.humwell / "data";
    g_keptName.clear();
    g_replacements = 0;
    SetChangeObserver(MoveWindsDataFileToTheKeptName);
    LogCapture log;
    const InstallOutcome outcome = InstallAmbience(f.package, f.humwell);
    SetChangeObserver(nullptr);
    ASSERT_FALSE(g_keptName.empty()) << "nothing was kept before the second replacement";
    EXPECT_EQ(outcome.result, Result::Failed) << log.All();
    EXPECT_EQ(ReadFile(g_data / g_keptName), "wind");
    EXPECT_TRUE(log.All().Contains(g_keptName) && log.All().Contains("was left as it is"))
        << log.All();
}

std::vector<std::string> g_changes;

std::error_code NoteChangeName(const char* change)
{
    g_changes.push_back(change);
    return {};
}

// An install of Rain killed at its commit's first rename; then the other
// user renames Wind to one of its temporary names: the staged folder's,
// which the journal recorded (that folder moved aside), or one the
// install never recorded. The next install's mending leaves Wind there,
// and names it.
TEST(AnotherUsersEntries, AnAmbienceRenamedToAKilledInstallsTemporaryNameStays)
{
    if (const std::string why = WhyNotHere(); !why.empty())
        GTEST_SKIP() << why;
    int killAt = 0;
    {
        InstallFixture reference;
        AddWind(reference);
        g_changes.clear();
        SetChangeObserver(NoteChangeName);
        LogCapture log;
        ASSERT_EQ(InstallAmbience(reference.package, reference.humwell).result, Result::Installed)
            << log.All();
        SetChangeObserver(nullptr);
        const auto found = std::find(g_changes.begin(), g_changes.end(), "put new in place");
        ASSERT_NE(found, g_changes.end());
        killAt = static_cast<int>(found - g_changes.begin()) + 1;
    }
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "the staged folder's name" : "a name never recorded");
        InstallFixture f;
        AddWind(f);
        const fs::path audio = f.humwell / "audio";
        const TreeSnapshot wind = Snapshot(audio / "Wind");
        const fs::path next = f.WriteSeaPackage();
        ASSERT_TRUE(InstallKilledAt(f, killAt));
        std::string staged;
        for (const fs::directory_entry& entry : fs::directory_iterator(audio)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".humwell-install-", 0) == 0)
                staged = name;
        }
        ASSERT_NE(staged.find("-new-"), std::string::npos) << staged;
        const std::string taken =
            recorded ? staged : staged.substr(0, staged.rfind('-') + 1) + "99";
        OpenToOthers(f.root.path());
        OpenToOthers(f.humwell);
        OpenToOthers(audio, 0777);
        const std::string moveAside =
            recorded ? "mv " + ShellQuoted(audio / staged) + " " + ShellQuoted(audio / "moved") + " && "
                     : std::string();
        ASSERT_EQ(AsOtherUser(moveAside + "mv " + ShellQuoted(audio / "Wind") + " "
                              + ShellQuoted(audio / taken)),
                  0);

        LogCapture log;
        const InstallOutcome outcome = InstallAmbience(next, f.humwell);
        EXPECT_EQ(outcome.result, Result::Installed) << outcome.message << log.All();
        EXPECT_EQ(Snapshot(audio / taken), wind);
        EXPECT_TRUE(log.All().Contains(DisplayName(audio / taken))) << log.All();
    }
}

} // namespace
