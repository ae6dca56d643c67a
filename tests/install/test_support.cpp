#include "tests/install/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>
#include <wx/debug.h>

namespace test {

TempDir::TempDir(const fs::path& parent)
{
    std::string pattern = (parent / "ambience-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Folders a test made read-only must be writable again to be removed.
    for (fs::recursive_directory_iterator it(m_path, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

void WriteFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TreeSnapshot Snapshot(const fs::path& folder)
{
    TreeSnapshot snapshot;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        TreeEntry entry{status.type(), {}, status.permissions()};
        if (status.type() == fs::file_type::regular)
            entry.content = ReadFile(it->path());
        else if (status.type() == fs::file_type::symlink)
            entry.content = fs::read_symlink(it->path()).native();
        snapshot.emplace(it->path().lexically_relative(folder).native(), entry);
    }
    return snapshot;
}

std::vector<std::string> PathsOf(const TreeSnapshot& snapshot)
{
    std::vector<std::string> paths;
    for (const auto& [path, entry] : snapshot)
        paths.push_back(path);
    return paths;
}

class LogCapture::Target : public wxLog {
public:
    std::vector<wxString> errors, warnings;
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Error)
            errors.push_back(text);
        else if (level == wxLOG_Warning)
            warnings.push_back(text);
    }
};

LogCapture::LogCapture() : m_target(new Target)
{
    m_previous = wxLog::SetActiveTarget(m_target);
}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(m_previous);
    delete m_target;
}

// What other threads logged reaches the target only when it is flushed on
// the main thread (and not while logging is suspended).
const std::vector<wxString>& LogCapture::errors() const
{
    wxLog::FlushActive();
    return m_target->errors;
}

const std::vector<wxString>& LogCapture::warnings() const
{
    wxLog::FlushActive();
    return m_target->warnings;
}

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
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assert in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}
} // namespace

void FailTestsOnToolkitAsserts()
{
    wxSetAssertHandler(FailOnAssert);
}

InstallFixture::InstallFixture()
{
    WriteDescription("Rain\r\nrain.dat\r\nrain.png\r\n");
    WriteFile(package / "data" / "rain.dat", "layers=2\n");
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

void InstallFixture::WriteDescriptorList(const std::string& bytes)
{
    WriteFile(humwell / "data" / "descriptor.lst", bytes);
}

} // namespace test

