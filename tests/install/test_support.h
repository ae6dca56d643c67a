#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <wx/log.h>

namespace test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    // In the system's temporary folder, or in `parent`.
    explicit TempDir(const fs::path& parent = fs::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& name) const { return m_path / name; }
private:
    fs::path m_path;
};

// A path as the tests compare it: the bytes on POSIX, UTF-8 with "/"
// between the parts on Windows.
std::string Text(const fs::path& path);

// Writes `bytes` to `file`, making its folders first.
void WriteFile(const fs::path& file, const std::string& bytes);
std::string ReadFile(const fs::path& file);

// Everything beneath a folder, by path relative to it (as Text): each entry's type and
// content (a file's bytes, a link's target), and its permissions.
struct TreeEntry {
    fs::file_type type;
    std::string content;
    fs::perms permissions;
    bool operator==(const TreeEntry& other) const
    {
        return type == other.type && content == other.content && permissions == other.permissions;
    }
};
// Shows an entry in test failures as its type, permissions and content.
void PrintTo(const TreeEntry& entry, std::ostream* out);
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot Snapshot(const fs::path& folder);
// The paths of a snapshot, for readable failure messages.
std::vector<std::string> PathsOf(const TreeSnapshot& snapshot);
// The paths in `folder` that hold one of the installer's temporary names
// (the journal's among them).
std::vector<std::string> TemporaryNamesIn(const fs::path& folder);

// Collects what is logged while it lives, instead of showing it.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<wxString>& errors() const;
    const std::vector<wxString>& warnings() const;
    wxString All() const;
private:
    class Target;
    Target* m_target;
    wxLog* m_previous;
};

// Makes every wxWidgets assert (wxASSERT, wxCHECK) a failure of the running
// test: an assert is a fault, and its dialog would stop the test.
void FailTestsOnToolkitAsserts();

// Makes `link` a link to the folder `target`, as a package may hold one, and
// says whether it could. On Windows that takes the right to make symbolic
// links; under wine, whose own call for them makes nothing, the link is a
// POSIX one made from outside, which wine shows as a reparse point.
bool MakeFolderLink(const fs::path& link, const fs::path& target);
// Whether this runs under wine, which removes no POSIX link to a folder.
bool UnderWine();

#ifdef _WIN32
// A file held open without sharing, as another program may hold one: while
// this lives the file can be neither read, written, renamed nor removed.
class HeldOpenFile {
public:
    explicit HeldOpenFile(const fs::path& file);
    ~HeldOpenFile();
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;
    bool IsOpen() const;
private:
    void* m_handle;
};
#endif

#ifndef _WIN32
// Sets or clears a file's or folder's immutable flag (FS_IMMUTABLE_FL, as
// `chattr +i` sets it), which needs root and a file system that has it;
// false when it could not.
bool SetImmutable(const fs::path& file, bool immutable);
#endif

// A file that cannot be renamed over while it is stuck: a rename that fails
// in the middle of a commit. On Windows another program holds it open
// without sharing; elsewhere it is immutable, which needs the right to set
// the flag and a file system that has it.
class StuckFile {
public:
    explicit StuckFile(const fs::path& file);
    ~StuckFile();
    StuckFile(const StuckFile&) = delete;
    StuckFile& operator=(const StuckFile&) = delete;
    // False when it cannot be made to stick here.
    bool Stick();
    void Release();
private:
    fs::path m_file;
#ifdef _WIN32
    std::unique_ptr<HeldOpenFile> m_held;
#else
    bool m_stuck = false;
#endif
};

#ifdef _WIN32
// Enables or disables `privilege` in this process's token; whether it could
// (the tests tell the window's token from the elevated instance's by one).
bool EnablePrivilege(const wchar_t* privilege, bool enable);
#endif

// A package and a Humwell folder for one test.
struct InstallFixture {
    TempDir root;
    fs::path package = root / "package";
    fs::path humwell = root / "humwell";

    // The sample package: "Rain" with rain.dat, rain.png and a small tree,
    // in the system's temporary folder or in `parent`.
    explicit InstallFixture(const fs::path& parent = fs::temp_directory_path());
    void WriteDescription(const std::string& bytes);
    void WriteDescriptorList(const std::string& bytes);
    // A second package beside the first: "Sea" with sea.dat, sea.png and
    // one audio file. Returns its root.
    fs::path WriteSeaPackage() const;
};

// Installs the package, then makes it a second version to install over the
// first: changed, unchanged and new files, a new folder, a link (not on
// Windows), a file longer than one piece of a copy, and an installed file
// whose permissions the umask would not give a copy of it.
void PrepareReinstall(InstallFixture& f);

// `path` as one word of a POSIX shell's command line, whatever it holds.
std::string ShellQuoted(const fs::path& path);

} // namespace test

// Shows wxString values as text in test failures.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_str() << '"';
}
