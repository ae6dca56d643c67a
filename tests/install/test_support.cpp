/*
 * Support shared by the install tests: it builds packages and Humwell folders on disk, records
 * what an install did to them, and makes files and links that get in its way. An InstallFixture
 * lays its files out inside a TempDir, so they go when the fixture does. Tests take a Snapshot
 * before and after an install and compare the two, while a LogCapture stands in as wxWidgets' log
 * target to collect errors and warnings. Windows and POSIX get separate bodies where files are
 * opened, linked or blocked, and the Windows ones also allow for running under wine.
 */
#include "tests/install/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <wx/debug.h>

#include "install/fs/file_io.h"
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "install/install_ambience.h"

namespace test {

TempDir::TempDir(const fs::path& parent)
{
#ifdef _WIN32
    // create_directory returns false for a name that is already there, so a folder left by another
    // run is not taken over; another random name is tried, up to 100 times. m_path stays empty
    // until a folder has really been made.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        fs::path candidate = parent / ("ambience-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error))
            m_path = std::move(candidate);
    }
    if (m_path.empty())
        throw std::runtime_error("cannot make a temporary folder");
#else
    // mkdtemp writes the name it chose over the six X's in this buffer, so the path can be taken
    // from the string only after the call.
    std::string pattern = (parent / "ambience-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Folders a test made read-only must be writable again to be removed.
    for (fs::recursive_directory_iterator it(m_path, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        // symlink_status keeps links out of this, since fs::permissions follows a link and would
        // change a folder elsewhere. The rights are added before the iterator's next step, which
        // is when it opens the folder to go into it.
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // libstdc++'s remove_all on Windows would remove what a link leads to.
    RemoveTree(m_path);
}

std::string Text(const fs::path& path)
{
#ifdef _WIN32
    return path.generic_u8string();
#else
    return path.native();
#endif
}

#ifdef _WIN32
// libstdc++'s file streams take narrow names only on Windows.
void WriteFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    FILE* out = ::_wfopen(file.c_str(), L"wb");
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose writes out what is still buffered, so its failure counts as a failed write too. It is
    // tested before `written`, so that the file is closed even after a short write.
    if (!out || std::fclose(out) != 0 || !written)
        throw std::runtime_error("cannot write " + Text(file));
}

// A file that cannot be opened reads as an empty string, just like an empty file; a test that must
// tell the two apart has to check that the file exists.
std::string ReadFile(const fs::path& file)
{
    std::string bytes;
    if (FILE* in = ::_wfopen(file.c_str(), L"rb")) {
        char piece[4096];
        for (std::size_t read; (read = std::fread(piece, 1, sizeof piece, in)) > 0;)
            bytes.append(piece, read);
        std::fclose(in);
    }
    return bytes;
}
#else
void WriteFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is also in a failed state when the file could not be opened, so this one check
    // covers both.
    if (!out)
        throw std::runtime_error("cannot write " + Text(file));
}

// As on Windows, a missing file gives an empty string and no error.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
#endif

// Links are recorded as links and not entered: symlink_status does not follow them, and the
// iterator by default does not go into linked folders. The folder itself has no entry, and a
// folder that is not there throws.
TreeSnapshot Snapshot(const fs::path& folder)
{
    TreeSnapshot snapshot;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        TreeEntry entry{status.type(), {}, status.permissions()};
        if (status.type() == fs::file_type::regular)
            entry.content = ReadFile(it->path());
        else if (status.type() == fs::file_type::symlink)
            entry.content = Text(fs::read_symlink(it->path()));
        snapshot.emplace(Text(it->path().lexically_relative(folder)), entry);
    }
    return snapshot;
}

void PrintTo(const TreeEntry& entry, std::ostream* out)
{
    // Permissions are printed in octal as chmod takes them, so owner read and write alone shows as
    // 600. The stream is then set back to decimal for the size below.
    const char* type = entry.type == fs::file_type::regular ? "file"
        : entry.type == fs::file_type::directory           ? "folder"
        : entry.type == fs::file_type::symlink             ? "link"
                                                           : "other";
    *out << type << " " << std::oct << static_cast<unsigned>(entry.permissions) << std::dec;
    // Longer content is given by size only: a file of 3 << 20 bytes shows as "of 3145728 bytes"
    // and does not flood the failure message.
    if (entry.content.size() <= 64)
        *out << " " << testing::PrintToString(entry.content);
    else
        *out << " of " << entry.content.size() << " bytes";
}

// The paths come in the map's order, by bytes, so capitals sort before small letters:
// "Rain/drops.wav" stands before "extra". A list written out in a test for comparison must follow
// that order.
std::vector<std::string> PathsOf(const TreeSnapshot& snapshot)
{
    std::vector<std::string> paths;
    for (const auto& [path, entry] : snapshot)
        paths.push_back(path);
    return paths;
}

std::vector<std::string> TemporaryNamesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    // The whole relative path is searched, so what lies inside a temporary folder is listed as
    // well as the folder itself.
    for (const std::string& path : PathsOf(Snapshot(folder)))
        if (path.find(".humwell-install-") != std::string::npos)
            found.push_back(path);
    return found;
}

class LogCapture::Target : public wxLog {
public:
    std::vector<wxString> errors, warnings;
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        // In wxWidgets a lower level is more severe, so this takes fatal errors along with plain
        // ones. Messages, debug and trace output are dropped.
        if (level <= wxLOG_Error)
            errors.push_back(text);
        else if (level == wxLOG_Warning)
            warnings.push_back(text);
    }
};

LogCapture::LogCapture() : m_target(new Target)
{
    // The target that was active is kept but not owned, and the destructor puts it back. Captures
    // that overlap must therefore end in the reverse order of their making, as nested scopes do.
    m_previous = wxLog::SetActiveTarget(m_target);
}

LogCapture::~LogCapture()
{
    // The old target goes back first, so that wxWidgets does not hold a pointer to a deleted one.
    wxLog::SetActiveTarget(m_previous);
    delete m_target;
}

// What other threads logged reaches the target only when it is flushed on
// the main thread (and not while logging is suspended).
const std::vector<wxString>& LogCapture::errors() const
{
    wxLog::FlushActive();
    // This refers to the target's own list: it grows with later logging, and is gone once the
    // capture is destroyed.
    return m_target->errors;
}

const std::vector<wxString>& LogCapture::warnings() const
{
    wxLog::FlushActive();
    return m_target->warnings;
}

// Gives errors first and then warnings, so the lines do not show the order in which the two kinds
// were logged.
wxString LogCapture::All() const
{
    wxLog::FlushActive();
    wxString all;
    for (const wxString& line : m_target->errors)
        all << "error: " << line << "\n";
    for (const wxString& line : m_target->warnings)
        all << "warning: " << line << "\n";
    return all;
}

namespace {
// Reports the failure at the file and line of the assert itself. It is not a fatal failure, so the
// code that asserted runs on after it.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assert in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}
} // namespace

void FailTestsOnToolkitAsserts()
{
    // The handler holds for the whole process, so one call before the tests run is enough.
    wxSetAssertHandler(FailOnAssert);
}

#ifdef _WIN32
namespace {

// A folder's name on the POSIX side of wine; empty where there is none.
std::string WineUnixName(const fs::path& folder)
{
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // (Through void* : the call's own type is not FARPROC's.)
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    // Only wine's kernel32 has this function. On Windows itself the lookup gives null, the name
    // comes out empty, and MakeWineFolderLink gives up before it starts anything.
    char* name = toUnix ? toUnix(folder.c_str()) : nullptr;
    if (!name)
        return {};
    // Copied first, because the buffer wine allocated is freed on the next line.
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Runs wine's host's "ln -s", which wine starts as a POSIX program (without
// a handle to wait for), and waits for the link to appear.
bool MakeWineFolderLink(const fs::path& link, const fs::path& target)
{
    const std::string unixTarget = WineUnixName(target);
    const std::string unixFolder = WineUnixName(link.parent_path());
    if (unixTarget.empty() || unixFolder.empty())
        return false;
    // The link does not exist yet, so its folder is translated and its name added afterwards. The
    // "--" keeps a name that begins with a dash from being read as an option.
    std::wstring command = L"ln -s -- \"" + fs::path(unixTarget).wstring() + L"\" \""
        + fs::path(unixFolder + "/").wstring() + link.filename().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine by default maps drive Z: to the host's root, so this is the host's /bin/ln.
    // CreateProcessW may write into the command line, hence a string of our own and not a literal.
    if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Waits at most 500 times 20 ms, about ten seconds, and returns as soon as the link shows.
    for (int i = 0; i < 500; ++i) {
        if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        ::Sleep(20);
    }
    return false;
}

} // namespace

bool MakeFolderLink(const fs::path& link, const fs::path& target)
{
    // Wine's CreateSymbolicLinkW says it succeeded and makes nothing.
    return (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY
                                      | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
            && ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        || MakeWineFolderLink(link, target);
}

// The share mode of 0 is what shuts others out until the handle is closed. OPEN_EXISTING makes no
// file, so a missing one leaves the handle invalid and IsOpen false.
HeldOpenFile::HeldOpenFile(const fs::path& file)
    : m_handle(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

HeldOpenFile::~HeldOpenFile()
{
    if (IsOpen())
        ::CloseHandle(m_handle);
}

bool HeldOpenFile::IsOpen() const
{
    return m_handle != INVALID_HANDLE_VALUE;
}
bool UnderWine()
{
    // ntdll is loaded in every Windows process, so the module handle is there to ask; only wine's
    // ntdll exports this name.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}
#else
bool UnderWine()
{
    return false;
}

bool MakeFolderLink(const fs::path& link, const fs::path& target)
{
    std::error_code error;
    // The standard call takes the target first and the link second, the reverse of this function.
    // It fails if something already stands at `link`.
    fs::create_directory_symlink(target, link, error);
    return !error;
}
#endif

#ifdef _WIN32
bool EnablePrivilege(const wchar_t* privilege, bool enable)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges also returns success when the token does not hold the privilege, and
    // tells so only through GetLastError. That must be read here, before CloseHandle can change
    // it.
    const bool done = ::LookupPrivilegeValueW(nullptr, privilege, &change.Privileges[0].Luid)
        && ::AdjustTokenPrivileges(token, FALSE, &change, sizeof change, nullptr, nullptr)
        && ::GetLastError() == ERROR_SUCCESS;
    ::CloseHandle(token);
    return done;
}

StuckFile::StuckFile(const fs::path& file) : m_file(file) {}

StuckFile::~StuckFile() = default;

bool StuckFile::Stick()
{
    // The object is kept even if the open failed, so IsOpen, not the pointer, says whether the
    // file is stuck.
    m_held = std::make_unique<HeldOpenFile>(m_file);
    return m_held->IsOpen();
}

void StuckFile::Release()
{
    m_held.reset();
}
#else
bool SetImmutable(const fs::path& file, bool immutable)
{
    // Opening for reading is enough to change the flags, and an immutable file could not be opened
    // for writing when the flag is to be cleared.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags are set as a whole, so the ones just read are passed back with only this bit
        // changed; otherwise the file's other flags would be lost.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

StuckFile::StuckFile(const fs::path& file) : m_file(file) {}

// An immutable file would outlive the test's folder.
StuckFile::~StuckFile()
{
    Release();
}

bool StuckFile::Stick()
{
    m_stuck = SetImmutable(m_file, true);
    return m_stuck;
}

void StuckFile::Release()
{
    // Only a flag that Stick set is cleared, so a file that was immutable before stays so when
    // Stick was not called, and a second Release, as from the destructor, does nothing.
    if (m_stuck)
        SetImmutable(m_file, false);
    m_stuck = false;
}
#endif

// `root` is declared before `package` and `humwell`, whose initializers use it, so the paths are
// ready when the body runs. Humwell starts out with another ambience, Wind, in its list and with
// empty images and audio folders.
InstallFixture::InstallFixture(const fs::path& parent) : root(parent)
{
    WriteDescription("Rain\r\nrain.dat\r\nrain.png\r\n");
    WriteFile(package / "data" / "rain.dat", "layers=2\n");
    // The length is given because the bytes end in two zeros: without it the string would stop at
    // the first and hold 8 bytes, not 10.
    WriteFile(package / "images" / "rain.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    WriteFile(package / "Rain" / "drops.wav", "RIFF drops");
    WriteFile(package / "Rain" / "far" / "thunder.wav", "RIFF thunder");
    WriteFile(humwell / "Humwell.exe", "MZ");
    WriteDescriptorList("Wind:wind.dat\r\n");
    fs::create_directories(humwell / "images");
    fs::create_directories(humwell / "audio");
}

void InstallFixture::WriteDescription(const std::string& bytes)
{
    WriteFile(package / "humwellinst.info", bytes);
}

fs::path InstallFixture::WriteSeaPackage() const
{
    const fs::path sea = root / "sea package";
    WriteFile(sea / "humwellinst.info", "Sea\r\nsea.dat\r\nsea.png\r\n");
    WriteFile(sea / "data" / "sea.dat", "waves=7\n");
    WriteFile(sea / "images" / "sea.png", "PNG sea");
    WriteFile(sea / "Sea" / "waves.wav", "RIFF waves");
    return sea;
}

// ASSERT_EQ needs a function returning void, and on failure leaves only this one: the calling test
// goes on unless it checks for failures itself.
void PrepareReinstall(InstallFixture& f)
{
#ifndef _WIN32
    // Wine makes no symbolic link to a file for a Windows program (the
    // compiler's library has no call for one either).
    fs::create_symlink("drops.wav", f.package / "Rain" / "alias.wav");
#endif
    // The first version is 3 MiB and the second a few bytes, so the reinstall also replaces a long
    // file with a much shorter one.
    WriteFile(f.package / "Rain" / "long.wav", std::string(std::size_t(3) << 20, 'l'));
    {
        LogCapture quiet;
        ASSERT_EQ(InstallAmbience(f.package, f.humwell).result, InstallOutcome::Result::Installed);
    }
    // With a usual umask of 022 a new file gets 644, while this one becomes 664, so an install
    // that does not carry the permissions over shows. The package is changed only after the first
    // install, or there would be no earlier version to replace.
    fs::permissions(f.humwell / "data" / "rain.dat", fs::perms::group_write, fs::perm_options::add);
    WriteFile(f.package / "data" / "rain.dat", "layers=3, a longer version\n");
    WriteFile(f.package / "Rain" / "drops.wav", "RIFF drops, second version");
    WriteFile(f.package / "Rain" / "long.wav", "RIFF long, second version");
    WriteFile(f.package / "Rain" / "far" / "new.wav", "RIFF new");
    // New in a folder that is there: longer than one piece of a copy, so
    // that a kill can come while it is half written.
    WriteFile(f.package / "Rain" / "far" / "big.wav", std::string(std::size_t(5) << 20, 'b'));
    WriteFile(f.package / "Rain" / "extra" / "deeper" / "x.wav", "RIFF x");
}

void InstallFixture::WriteDescriptorList(const std::string& bytes)
{
    // WriteFile truncates, so this replaces the whole list, the Wind entry of the constructor
    // included.
    WriteFile(humwell / "data" / "descriptor.lst", bytes);
}

std::string ShellQuoted(const fs::path& path)
{
    // Between single quotes a POSIX shell takes every character as it is except the quote itself,
    // which has to close the quoting, stand escaped, and open it again: it's becomes 'it'\''s'. An
    // empty path gives '', still one word.
    std::string quoted = "'";
    for (const char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace test

