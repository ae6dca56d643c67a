/*
 * Checks which existing files an install would replace, how a file in use is named to the user,
 * and, on Windows, which open handles count as holding a file. The tree cases build a package
 * folder and a Humwell folder in a temporary directory and compare what FilesAnInstallReplaces
 * returns, as paths relative to the destination. The message cases make no files: they pass
 * invented paths and a program name to FileInUseMessage and compare the whole text. The Windows
 * cases keep a real handle open while HolderOf is asked.
 */
#include "install/checks/files_in_use.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "tests/install/test_support.h"

namespace {

using namespace test;

std::string Utf8(const wxString& text)
{
    // The buffer needs a name: data() points into it, so it must outlive the copy made on the next
    // line.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Entries to make below a folder: "name" a file, "name/" a folder,
// "name@" a link to a file (POSIX only).
void Make(const fs::path& root, const std::vector<std::string>& entries)
{
    // An entry must not be empty, since its last character picks the kind. "far/" makes the folder
    // far, while "far" makes a file of that name.
    for (const std::string& entry : entries) {
        if (entry.back() == '/') {
            fs::create_directories(root / entry.substr(0, entry.size() - 1));
        } else if (entry.back() == '@') {
            const fs::path link = root / entry.substr(0, entry.size() - 1);
            fs::create_directories(link.parent_path());
            // The target is never created, so the link dangles. A check that followed it would
            // find nothing there, and the link cases would fail.
            fs::create_symlink("elsewhere.wav", link);
        } else {
            WriteFile(root / entry, "RIFF " + entry);
        }
    }
}

TEST(FilesInUse, TheFilesTriedAreThoseTheInstallPutsSomethingOver)
{
    const struct {
        const char* what;
        std::vector<std::string> package; // below the package's audio folder
        std::vector<std::string> humwell; // below Humwell's audio folder of the ambience
        std::vector<std::string> tried;   // below Humwell's audio folder, "/" between parts
    } cases[] = {
        {"a first install replaces nothing", {"drops.wav", "far/thunder.wav"}, {}, {}},
        {"a reinstall, files at every depth",
         {"drops.wav", "far/thunder.wav", "far/deep/er/wind.wav"},
         {"drops.wav", "far/thunder.wav", "far/deep/er/wind.wav"},
         {"drops.wav", "far/deep/er/wind.wav", "far/thunder.wav"}},
        {"Humwell's own files that the package does not have are kept, not tried",
         {"drops.wav", "far/"},
         {"drops.wav", "old.wav", "far/older.wav"},
         {"drops.wav"}},
        {"new files beside replaced ones", {"drops.wav", "new.wav", "extra/new.wav"},
         {"drops.wav"}, {"drops.wav"}},
        {"a folder in the package over a folder: only files are tried", {"far/thunder.wav"},
         {"far/"}, {}},
        {"a file in the package over a folder is not put there", {"far"}, {"far/thunder.wav"}, {}},
        {"a folder in the package over a file is not gone into", {"far/thunder.wav"}, {"far"}, {}},
#ifndef _WIN32
        {"a link in the package over a file replaces it", {"drops.wav@"}, {"drops.wav"},
         {"drops.wav"}},
        {"a file in the package over a link replaces the link", {"drops.wav"}, {"drops.wav@"},
         {"drops.wav"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path from = dir / "package" / "Rain";
        const fs::path to = dir / "humwell" / "audio" / "Rain";
        fs::create_directories(from);
        Make(from, c.package);
        // With no entries the destination itself is left out, so the first install meets a missing
        // folder and not an empty one.
        if (!c.humwell.empty()) {
            fs::create_directories(to);
            Make(to, c.humwell);
        }
        std::vector<std::string> tried;
        // The list of single files is empty here, so whatever comes back was found by comparing
        // the two trees.
        for (const fs::path& file : FilesAnInstallReplaces({}, from, to))
            tried.push_back(Text(file.lexically_relative(to)));
        // Directory iteration has no fixed order, so the result is sorted before the comparison.
        // Each expected list must therefore be written in byte order: far/deep/er/wind.wav comes
        // before far/thunder.wav.
        std::sort(tried.begin(), tried.end());
        EXPECT_EQ(tried, c.tried);
    }
}

TEST(FilesInUse, TheDataFileImageAndListAreTriedWhenTheyExist)
{
    TempDir dir;
    const fs::path humwell = dir / "humwell";
    WriteFile(humwell / "data" / "rain.dat", "old");
    WriteFile(humwell / "data" / "descriptor.lst", "Rain:rain.dat\r\n");
    fs::create_directories(humwell / "images" / "rain.png"); // not a file: nothing to try
    // The package folder is empty and Humwell has no audio folder for it, so the trees add nothing
    // to the result.
    fs::create_directories(dir / "package" / "Rain");
    std::vector<std::string> tried;
    for (const fs::path& file : FilesAnInstallReplaces(
             {humwell / "data" / "rain.dat", humwell / "images" / "rain.png",
              humwell / "images" / "missing.png", humwell / "data" / "descriptor.lst"},
             dir / "package" / "Rain", humwell / "audio" / "Rain"))
        tried.push_back(Text(file.lexically_relative(humwell)));
    // Not sorted, unlike the tree cases: the files must come back in the order they were passed,
    // rain.dat before descriptor.lst. The image that is a folder and the one that is missing drop
    // out.
    EXPECT_EQ(tried, (std::vector<std::string>{"data/rain.dat", "data/descriptor.lst"}));
}

TEST(FilesInUse, TheMessageNamesTheFileInHumwellsFolderAndTheProgramThatHoldsIt)
{
    // On Windows this joins to C:Humwell, elsewhere to C:/Humwell. Either will do, because the
    // expected messages show only the part below this folder, with backslashes on every platform.
    const fs::path humwell = fs::path("C:") / "Humwell";
    const struct {
        fs::path file;
        const char* program;
        const char* message;
    } cases[] = {
        {humwell / "audio" / "Rain" / "rainfall.wav", "Humwell",
         "Humwell is using 'audio\\Rain\\rainfall.wav'. Close Humwell and click Install again."},
        {humwell / "audio" / "Rain" / "rainfall.wav", "",
         "Another program is using 'audio\\Rain\\rainfall.wav'. Close it and click Install "
         "again."},
        {humwell / "data" / "descriptor.lst", "Media Player",
         "Media Player is using 'data\\descriptor.lst'. Close Media Player and click Install "
         "again."},
        // Shown as every name is: a control character cannot hide.
        {humwell / "audio" / "Rain" / "a\x07.wav", "",
         "Another program is using 'audio\\Rain\\a\\u{0007}.wav'. Close it and click Install "
         "again."},
#ifndef _WIN32
        // A backslash in a POSIX name is no separator, and is shown as one
        // inside a name.
        {humwell / "audio" / "Rain" / "a\\b.wav", "",
         "Another program is using 'audio\\Rain\\a\\\\b.wav'. Close it and click Install "
         "again."},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Utf8(FileInUseMessage(humwell, c.file, wxString::FromUTF8(c.program))),
                  c.message);
    }
}

// Met by the commit, after the copy, the same words name the file and the
// program; what to click is Retry, which keeps the copy, or Cancel.
TEST(FilesInUse, AtTheCommitTheSameWordsAskForRetryOrCancel)
{
    const fs::path humwell = fs::path("C:") / "Humwell";
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"Humwell",
         "Humwell is using 'audio\\Rain\\rainfall.wav'. Close Humwell and click Retry to finish "
         "the install, or Cancel to undo it and leave Humwell's folder as it was."},
        {"",
         "Another program is using 'audio\\Rain\\rainfall.wav'. Close it and click Retry to "
         "finish the install, or Cancel to undo it and leave Humwell's folder as it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The last argument changes the ending of the message. The calls in the test above leave
        // it out and get the wording that asks for Install again.
        EXPECT_EQ(Utf8(FileInUseMessage(humwell, humwell / "audio" / "Rain" / "rainfall.wav",
                                        wxString::FromUTF8(c.program), FileInUseMet::AtTheCommit)),
                  c.message);
    }
}

#ifdef _WIN32
// A file opened as a running Humwell opens its audio files: read and
// written by others, but not deleted or renamed.
class OpenWithout {
public:
    // `share` is what other handles may still do while this one is open. The file must already
    // exist, and a failed open does not throw, so callers have to ask IsOpen().
    OpenWithout(const fs::path& file, DWORD share)
        : m_handle(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~OpenWithout()
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so a comparison with
        // null would miss it.
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// What decides is whether the open handle shares deletion: sharing reads and writes without it
// still counts as held.
TEST(FilesInUse, AFileHeldWithoutSharingItsDeletionIsHeldAndNoOtherIs)
{
    const struct {
        const char* what;
        bool open;   // by another program
        // Has no effect when `open` is false, as no handle is made then.
        DWORD share; // of its handle
        bool readOnly;
        bool held;
    } cases[] = {
        {"not open", false, 0, false, false},
        {"open sharing deletion", true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         false, false},
        {"open without sharing deletion", true, FILE_SHARE_READ | FILE_SHARE_WRITE, false, true},
        {"open sharing nothing", true, 0, false, true},
        // Renamed over once the install lifts the attribute.
        {"read-only, not open", false, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "rainfall.wav";
        WriteFile(file, "RIFF");
        // Declared after `dir`, so it is destroyed first and the handle is closed before the
        // folder goes. Windows would refuse to delete a file still open without shared deletion.
        std::unique_ptr<OpenWithout> open;
        if (c.open) {
            open = std::make_unique<OpenWithout>(file, c.share);
            // If the open had failed, the case that shares deletion would pass without testing
            // anything.
            ASSERT_TRUE(open->IsOpen());
        }
        if (c.readOnly) {
            ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // The handle belongs to this very process, so the test compares whether the file is held
        // and not by whom.
        const FileHolder holder = HolderOf(file);
        EXPECT_EQ(holder.held, c.held);
        // Windows does not delete a read-only file, so the attribute is cleared before `dir` is
        // destroyed.
        if (c.readOnly)
            ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Every case above creates its file, so a path with nothing there is tried separately: it
    // counts as not held.
    TempDir dir;
    EXPECT_FALSE(HolderOf(dir / "missing.wav").held);
}
#endif

} // namespace
