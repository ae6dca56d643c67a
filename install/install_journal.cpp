#include "install/install_journal.h"

#include <algorithm>
#include <cstdlib>

#include "install/change_observer.h"
#include "install/temporary_names.h"

namespace fs = std::filesystem;

// Each record is a tag, its text and a NUL, which no path holds. A path is
// kept as its bytes (UTF-8 under the Windows port).
namespace {

constexpr char kStart = 'I', kScanFolder = 'S', kScanTree = 'T', kMade = 'M', kNotMade = 'K',
               kReplacement = 'R', kCommitted = 'C', kUndoing = 'U';
const char kFormat[] = "humwell-install-journal 1 ";

std::string PathBytes(const fs::path& path)
{
#ifdef _WIN32
    return path.u8string();
#else
    return path.native();
#endif
}

fs::path PathFromBytes(const std::string& bytes)
{
#ifdef _WIN32
    return fs::u8path(bytes);
#else
    return fs::path(bytes);
#endif
}

// A path inside Humwell's folder, as the journal keeps them: anything else
// is not a record this installer wrote, and mending must not touch it.
bool InsideInstallDir(const fs::path& relative)
{
    if (relative.empty() || relative.has_root_path())
        return false;
    for (const fs::path& component : relative) {
        if (component == "..")
            return false;
    }
    return true;
}

} // namespace

std::string InstallJournal::Relative(const fs::path& path) const
{
    return PathBytes(path.lexically_relative(m_installDir));
}

std::error_code InstallJournal::Append(char tag, const std::string& payload, bool flush)
{
    NoteChange("journal record");
    std::string record(1, tag);
    record += payload;
    record += '\0';
    std::error_code error = m_file.Append(record);
    if (!error && flush)
        error = m_file.Flush();
    return error;
}

std::error_code InstallJournal::Begin(const fs::path& installDir, const std::string& id,
                                      const std::vector<fs::path>& scanFolders,
                                      const std::vector<fs::path>& scanTrees)
{
    m_installDir = installDir;
    const fs::path journal = JournalPath(installDir);
    NoteChange("journal made");
    if (std::error_code error = m_file.Create(journal))
        return error;
    m_begun = true;
    std::string start(1, kStart);
    start += kFormat + id;
    start += '\0';
    for (const fs::path& folder : scanFolders)
        start += kScanFolder + Relative(folder) + '\0';
    for (const fs::path& tree : scanTrees)
        start += kScanTree + Relative(tree) + '\0';
    std::error_code error = m_file.Append(start);
    if (!error)
        error = m_file.Flush();
    if (!error)
        error = FlushFolder(journal.parent_path()); // the journal's own name
    return error;
}

std::error_code InstallJournal::Resume(const fs::path& installDir, std::uint64_t wholeBytes)
{
    m_installDir = installDir;
    NoteChange("journal taken up");
    if (std::error_code error = m_file.OpenAfter(JournalPath(installDir), wholeBytes))
        return error;
    m_begun = true;
    return {};
}

std::error_code InstallJournal::RecordMade(const fs::path& path)
{
    return Append(kMade, Relative(path), true);
}

std::error_code InstallJournal::RecordNotMade(const fs::path& path)
{
    return Append(kNotMade, Relative(path), true);
}

std::error_code InstallJournal::RecordReplacement(unsigned n, const fs::path& target)
{
    return Append(kReplacement, std::to_string(n) + '\t' + Relative(target), false);
}

std::error_code InstallJournal::Flush()
{
    return m_file.Flush();
}

std::error_code InstallJournal::RecordCommitted()
{
    return Append(kCommitted, {}, true);
}

std::error_code InstallJournal::RecordUndoing()
{
    return Append(kUndoing, {}, true);
}

std::error_code InstallJournal::Finish()
{
    m_file.Close();
    if (!m_begun)
        return {};
    m_begun = false;
    const fs::path journal = JournalPath(m_installDir);
    NoteChange("journal removed");
    std::error_code error;
    fs::remove(journal, error);
    if (!error)
        error = FlushFolder(journal.parent_path());
    return error;
}

std::optional<JournalContents> ReadJournal(const fs::path& installDir)
{
    const std::optional<std::string> bytes = ReadFileBytes(JournalPath(installDir));
    if (!bytes)
        return std::nullopt;
    JournalContents contents;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = bytes->find('\0', at);
        if (end == std::string::npos || end == at)
            break; // cut short, or zeros where the power failed
        const char tag = (*bytes)[at];
        const std::string text = bytes->substr(at + 1, end - at - 1);
        const std::size_t next = end + 1;
        const auto inside = [&installDir](const std::string& relative, fs::path& full) {
            const fs::path path = PathFromBytes(relative);
            full = installDir / path;
            return InsideInstallDir(path);
        };
        fs::path path;
        if (contents.id.empty() && tag != kStart)
            break;
        if (tag == kStart) {
            if (!contents.id.empty() || text.compare(0, sizeof kFormat - 1, kFormat) != 0)
                break;
            contents.id = text.substr(sizeof kFormat - 1);
        } else if (tag == kScanFolder || tag == kScanTree || tag == kMade || tag == kNotMade) {
            if (!inside(text, path))
                break;
            if (tag == kScanFolder)
                contents.scanFolders.push_back(path);
            else if (tag == kScanTree)
                contents.scanTrees.push_back(path);
            else if (tag == kMade)
                contents.made.push_back(path);
            else
                contents.made.erase(std::remove(contents.made.begin(), contents.made.end(), path),
                                    contents.made.end());
        } else if (tag == kReplacement) {
            const std::size_t tab = text.find('\t');
            if (tab == std::string::npos || tab == 0 || !inside(text.substr(tab + 1), path))
                break;
            const unsigned long n = std::strtoul(text.substr(0, tab).c_str(), nullptr, 10);
            contents.replacements[static_cast<unsigned>(n)] = path;
        } else if (tag == kCommitted) {
            contents.committed = true;
        } else if (tag == kUndoing) {
            contents.undoing = true;
        } else {
            break;
        }
        at = next;
        contents.wholeBytes = at;
    }
    return contents;
}
