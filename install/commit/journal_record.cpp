#include "install/commit/journal_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "install/checks/reserved_names.h"
#include "install/commit/journal_format.h"
#include "install/format/temporary_names.h"

namespace fs = std::filesystem;

namespace {

using namespace journal_format;

// The one file an entry may replace without being one of the targets, and
// the only commit point an install has.
const char kListPath[] = "data/descriptor.lst";

std::string PathBytes(const fs::path& path)
{
#ifdef _WIN32
    return path.generic_u8string();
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

// A path as this installer records them: relative, below one of Humwell's
// own top folders, every component a name. Anything else did not come from
// this installer, and following it could reach anywhere.
bool IsRecordedPath(const std::string& bytes)
{
    if (bytes.empty() || bytes.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t end = bytes.find('/', start);
#ifdef _WIN32
        end = std::min(end, bytes.find('\\', start));
        if (bytes.find(':') != std::string::npos)
            return false; // a drive, or a stream of a file
#endif
        const std::string component =
            bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (first && component != "data" && component != "images" && component != "audio")
            return false;
        first = false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Digits of `base` only, the whole text, no sign.
bool ParseNumber(const std::string& text, int base, std::uint64_t& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(base == 16 && c >= 'a' && c <= 'f'))
            return false;
    }
    value = std::strtoull(text.c_str(), nullptr, base);
    return true;
}

// "n \t volume \t file high \t file \t proofs \t stamp \t fraction \t
// generation \t path", the identity (file_identity.h) in hex.
std::string EntryText(unsigned n, const FileIdentity& made, const std::string& path)
{
    char identity[160];
    std::snprintf(identity, sizeof identity, "\t%llx\t%llx\t%llx\t%x\t%llx\t%x\t%x\t",
                  static_cast<unsigned long long>(made.volume),
                  static_cast<unsigned long long>(made.fileHigh),
                  static_cast<unsigned long long>(made.file), static_cast<unsigned>(made.proofs),
                  static_cast<unsigned long long>(made.stamp),
                  static_cast<unsigned>(made.stampFraction), static_cast<unsigned>(made.generation));
    return std::to_string(n) + identity + path;
}

bool ParseEntry(const std::string& text, unsigned& n, FileIdentity& made, std::string& path)
{
    std::size_t at = 0;
    std::uint64_t fields[8];
    for (std::uint64_t& field : fields) {
        const std::size_t tab = text.find('\t', at);
        if (tab == std::string::npos
            || !ParseNumber(text.substr(at, tab - at), &field == fields ? 10 : 16, field))
            return false;
        at = tab + 1;
    }
    constexpr unsigned kEveryProof = static_cast<unsigned>(IdentityProof::BirthTime)
        | static_cast<unsigned>(IdentityProof::Generation)
        | static_cast<unsigned>(IdentityProof::UnreusedFileId);
    if (fields[0] > 1000000000u || (fields[4] & ~std::uint64_t(kEveryProof)) != 0
        || fields[6] > 0xffffffffu || fields[7] > 0xffffffffu)
        return false;
    n = static_cast<unsigned>(fields[0]);
    made.volume = fields[1];
    made.fileHigh = fields[2];
    made.file = fields[3];
    made.proofs = static_cast<std::uint8_t>(fields[4]);
    made.stamp = fields[5];
    made.stampFraction = static_cast<std::uint32_t>(fields[6]);
    made.generation = static_cast<std::uint32_t>(fields[7]);
    path = text.substr(at);
    return true;
}

// The recorded path `path` is `top` or lies beneath it.
bool IsWithin(const std::string& path, const std::string& top)
{
    return path.compare(0, top.size(), top) == 0
        && (path.size() == top.size() || path[top.size()] == '/');
}

// The folder a recorded path is in ("data" for "data/rain.dat").
std::string ParentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// The targets in the start record after the id, as the installer records
// them: one below each of data, images and audio, never a top folder
// itself, and the data file never the list.
bool ParseTargets(const std::string& text, std::string targets[3])
{
    static const char* const tops[3] = {"data/", "images/", "audio/"};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t tab = text.find('\t', at);
        if ((tab == std::string::npos) != (i == 2))
            return false;
        targets[i] = text.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
        if (!IsRecordedPath(targets[i]) || targets[i].compare(0, std::strlen(tops[i]), tops[i]) != 0)
            return false;
        at = tab + 1;
    }
    return WindowsResolvedName(targets[0]) != kListPath;
}

std::string Relative(const fs::path& installDir, const fs::path& path)
{
    return PathBytes(path.lexically_relative(installDir));
}


// The trust rules: what a whole record may say, as this installer writes
// it. Each gives why the journal is not to be trusted, or nothing; the
// reader below only finds the records and hands each to its rule.

// The folders of the targets and of the list (`tree`: the audio folder's
// tree): the only places an install's temporary names can be.
bool IsFolderToLookThrough(const std::string& folder, bool tree, const std::string targets[3])
{
    if (tree)
        return folder == targets[2];
    return folder == ParentOf(targets[0]) || folder == ParentOf(targets[1])
        || folder == ParentOf(targets[2]) || folder == ParentOf(kListPath);
}

// The targets, the audio folder's tree, and the list, whose content is
// replaced but which an install never makes. The list is the one commit
// point.
bool IsPutInPlaceByTheInstall(const std::string& path, char tag, const std::string targets[3])
{
    if (tag == kCommitPoint)
        return path == kListPath;
    return path == targets[0] || path == targets[1] || IsWithin(path, targets[2])
        || (path == kListPath && tag != kNewEntry);
}

// What the journal says so far, and its targets as recorded: the data
// file, the image, the audio folder.
struct Reading {
    const fs::path& installDir;
    JournalContents& contents;
    std::string targets[3];
};

const char* TakeStart(Reading& reading, const std::string& text)
{
    JournalContents& contents = reading.contents;
    if (text.compare(0, sizeof kFormatWithoutTargets - 1, kFormatWithoutTargets) == 0)
        return "an earlier version of the installer wrote it";
    if (text.compare(0, sizeof kFormat - 1, kFormat) != 0)
        return "it is of an unknown form";
    const std::size_t tab = text.find('\t');
    contents.id = text.substr(sizeof kFormat - 1,
                              tab == std::string::npos ? std::string::npos
                                                       : tab - (sizeof kFormat - 1));
    if (!IsInstallId(contents.id))
        return "it names an install id of another form";
    if (tab == std::string::npos || !ParseTargets(text.substr(tab + 1), reading.targets))
        return "it names targets that no install has";
    contents.targets = {reading.installDir / PathFromBytes(reading.targets[0]),
                        reading.installDir / PathFromBytes(reading.targets[1]),
                        reading.installDir / PathFromBytes(reading.targets[2])};
    return nullptr;
}

const char* TakeFolderToLookThrough(Reading& reading, char tag, const std::string& text)
{
    const bool tree = tag == kScanTree;
    if (!IsFolderToLookThrough(text, tree, reading.targets))
        return "it names a folder the install does not write to";
    (tree ? reading.contents.scanTrees : reading.contents.scanFolders)
        .push_back(reading.installDir / PathFromBytes(text));
    return nullptr;
}

const char* TakeEntry(Reading& reading, char tag, const std::string& text)
{
    JournalContents& contents = reading.contents;
    unsigned n = 0;
    JournalEntry entry;
    std::string path;
    if (!ParseEntry(text, n, entry.made, path))
        return "it holds a record of an unknown form";
    if (!IsRecordedPath(path))
        return "it names a path outside Humwell's folders";
    entry.replaces = tag != kNewEntry;
    if (!IsPutInPlaceByTheInstall(path, tag, reading.targets))
        return "it names a path the install does not put in place";
    if (tag == kCommitPoint) {
        if (contents.commitPoint)
            return "it names two commit points";
        contents.commitPoint = n;
    }
    entry.target = reading.installDir / PathFromBytes(path);
    if (!contents.entries.emplace(n, std::move(entry)).second)
        return "it names one entry twice";
    return nullptr;
}

// Follows the replacement it belongs to; a journal of an earlier version
// has none, and its kept versions prove nothing by it. The commit point's
// may come again: the list, changed by another program while the install
// ran, is then another file than the one first found, and the later record
// is the one that its kept version has.
const char* TakeReplaced(Reading& reading, const std::string& text)
{
    JournalContents& contents = reading.contents;
    unsigned n = 0;
    FileIdentity replaced;
    std::string path;
    if (!ParseEntry(text, n, replaced, path) || !path.empty())
        return "it holds a record of an unknown form";
    const auto entry = contents.entries.find(n);
    if (entry == contents.entries.end() || !entry->second.replaces
        || (entry->second.replaced && contents.commitPoint != n))
        return "its records are out of order";
    entry->second.replaced = replaced;
    return nullptr;
}

// One whole record, by its tag: why it makes the journal untrusted, or
// nothing.
const char* Take(Reading& reading, const Record& record)
{
    JournalContents& contents = reading.contents;
    const char tag = record.tag;
    const std::string& text = record.payload;
    if (contents.id.empty() != (tag == kStart))
        return "its records are out of order";
    switch (tag) {
    case kStart:
        return TakeStart(reading, text);
    case kScanFolder:
    case kScanTree:
        return TakeFolderToLookThrough(reading, tag, text);
    case kNewEntry:
    case kReplacement:
    case kCommitPoint:
        return TakeEntry(reading, tag, text);
    case kReplaced:
        return TakeReplaced(reading, text);
    case kCommitted:
        if (!text.empty())
            break;
        contents.committed = true;
        return nullptr;
    case kUndoing:
        if (!text.empty())
            break;
        contents.undoing = true;
        return nullptr;
    default:
        break;
    }
    return "it holds a record of an unknown form";
}

} // namespace

std::string StartRecord(const fs::path& installDir, const std::string& id,
                        const InstallTargets& targets)
{
    return Framed(kStart, kFormat + id + '\t' + Relative(installDir, targets.dataFile) + '\t'
                              + Relative(installDir, targets.imageFile) + '\t'
                              + Relative(installDir, targets.audioFolder));
}

std::string ScanFolderRecord(const fs::path& installDir, const fs::path& folder)
{
    return Framed(kScanFolder, Relative(installDir, folder));
}

std::string ScanTreeRecord(const fs::path& installDir, const fs::path& tree)
{
    return Framed(kScanTree, Relative(installDir, tree));
}

std::string EntryRecord(const fs::path& installDir, unsigned n, const fs::path& target,
                        const FileIdentity& made, bool replaces, bool commitPoint)
{
    const Tag tag = commitPoint ? kCommitPoint : replaces ? kReplacement : kNewEntry;
    return Framed(tag, EntryText(n, made, Relative(installDir, target)));
}

std::string ReplacedRecord(unsigned n, const FileIdentity& replaced)
{
    return Framed(kReplaced, EntryText(n, replaced, {}));
}

std::string CommittedRecord()
{
    return Framed(kCommitted, {});
}

std::string UndoingRecord()
{
    return Framed(kUndoing, {});
}

JournalContents ParseJournal(const fs::path& installDir, const std::string& bytes)
{
    JournalContents contents;
    if (bytes.compare(0, sizeof kUncheckedFormat - 1, kUncheckedFormat) == 0) {
        contents.untrusted = "an earlier version of the installer wrote it";
        return contents;
    }
    Reading reading{installDir, contents, {}};
    for (std::size_t at = 0;;) {
        // Up to the first torn record: it and whatever follows are not there.
        const std::optional<Record> record = ReadRecord(bytes, at);
        if (!record)
            break;
        // From here on the record is whole: what it says must make sense.
        if (const char* why = Take(reading, *record)) {
            contents.untrusted = why;
            return contents;
        }
        contents.wholeBytes = at;
    }
    // A journal of the version before commit points were marked: its last
    // entry was its commit point, and the list's new content where that
    // version staged the list at all. Any other last entry is none: such a
    // journal is done by its commit record alone.
    if (!contents.commitPoint && !contents.entries.empty()) {
        const auto& [n, last] = *contents.entries.rbegin();
        if (last.replaces && last.target == installDir / PathFromBytes(kListPath))
            contents.commitPoint = n;
    }
    return contents;
}
