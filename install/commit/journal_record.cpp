#include "install/commit/journal_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "install/checks/reserved_names.h"
#include "install/format/temporary_names.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStart = 'I', kScanFolder = 'S', kScanTree = 'T', kNewEntry = 'N',
               kReplacement = 'R', kCommitPoint = 'P', kReplaced = 'K', kCommitted = 'C',
               kUndoing = 'U';
// The start: the format, the id, and the data file, the image and the
// audio folder that the install puts in place, between tabs (which no name
// of a package holds: control characters are refused).
const char kFormat[] = "humwell-install-journal 3 ";
// The first record of the journals that earlier versions of the installer
// wrote: without checks (1), or with identities that a reused inode can
// match and no targets (2). They are not trusted.
const char kUnCheckedFormat[] = "Ihumwell-install-journal 1 ";
const char kFormatWithoutTargets[] = "humwell-install-journal 2 ";
// The one file an entry may replace without being one of the targets, and
// the only commit point an install has.
const char kListPath[] = "data/descriptor.lst";
constexpr std::size_t kHeaderSize = 8;
// No record of this installer comes near it (a path is at most 32767
// UTF-16 units on Windows, 4096 bytes on Linux); a larger length is torn.
constexpr std::uint32_t kLargestRecord = 1 << 20;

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

void PutLittleEndian(std::string& to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t GetLittleEndian(const std::string& from, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(from[at + i])) << (8 * i);
    return value;
}

std::uint32_t Checksum(const char* bytes, std::size_t size)
{
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes),
                static_cast<uInt>(size)));
}

std::string Framed(char tag, const std::string& payload)
{
    std::string record;
    PutLittleEndian(record, static_cast<std::uint32_t>(payload.size() + 1));
    std::string body(1, tag);
    body += payload;
    std::string checked = record + body;
    PutLittleEndian(record, Checksum(checked.data(), checked.size()));
    return record + body;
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
    const char tag = commitPoint ? kCommitPoint : replaces ? kReplacement : kNewEntry;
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
    if (bytes.compare(0, sizeof kUnCheckedFormat - 1, kUnCheckedFormat) == 0) {
        contents.untrusted = "an earlier version of the installer wrote it";
        return contents;
    }
    const auto untrusted = [&contents](const char* why) {
        contents.untrusted = why;
        return contents;
    };
    std::string targets[3]; // as recorded: the data file, the image, the audio folder
    for (std::size_t at = 0;;) {
        if (bytes.size() - at < kHeaderSize)
            break;
        const std::uint32_t length = GetLittleEndian(bytes, at);
        if (length == 0 || length > kLargestRecord || bytes.size() - at - kHeaderSize < length)
            break;
        std::string checked = bytes.substr(at, 4) + bytes.substr(at + kHeaderSize, length);
        if (Checksum(checked.data(), checked.size()) != GetLittleEndian(bytes, at + 4))
            break; // torn: this record and whatever follows are not there
        const char tag = bytes[at + kHeaderSize];
        const std::string text = bytes.substr(at + kHeaderSize + 1, length - 1);

        // From here on the record is whole: what it says must make sense.
        if (contents.id.empty() != (tag == kStart))
            return untrusted("its records are out of order");
        if (tag == kStart) {
            if (text.compare(0, sizeof kFormatWithoutTargets - 1, kFormatWithoutTargets) == 0)
                return untrusted("an earlier version of the installer wrote it");
            if (text.compare(0, sizeof kFormat - 1, kFormat) != 0)
                return untrusted("it is of an unknown form");
            const std::size_t tab = text.find('\t');
            contents.id = text.substr(sizeof kFormat - 1,
                                      tab == std::string::npos ? std::string::npos
                                                               : tab - (sizeof kFormat - 1));
            if (!IsInstallId(contents.id))
                return untrusted("it names an install id of another form");
            if (tab == std::string::npos || !ParseTargets(text.substr(tab + 1), targets))
                return untrusted("it names targets that no install has");
            contents.targets = {installDir / PathFromBytes(targets[0]),
                                installDir / PathFromBytes(targets[1]),
                                installDir / PathFromBytes(targets[2])};
        } else if (tag == kScanFolder || tag == kScanTree) {
            // The folders of the targets and of the list, the audio folder's
            // tree: the only places an install's temporary names can be.
            const bool recorded = tag == kScanTree
                ? text == targets[2]
                : text == ParentOf(targets[0]) || text == ParentOf(targets[1])
                    || text == ParentOf(targets[2]) || text == ParentOf(kListPath);
            if (!recorded)
                return untrusted("it names a folder the install does not write to");
            (tag == kScanFolder ? contents.scanFolders : contents.scanTrees)
                .push_back(installDir / PathFromBytes(text));
        } else if (tag == kNewEntry || tag == kReplacement || tag == kCommitPoint) {
            unsigned n = 0;
            JournalEntry entry;
            std::string path;
            if (!ParseEntry(text, n, entry.made, path))
                return untrusted("it holds a record of an unknown form");
            if (!IsRecordedPath(path))
                return untrusted("it names a path outside Humwell's folders");
            entry.replaces = tag != kNewEntry;
            // The targets, the audio folder's tree, and the list, whose
            // content is replaced but which an install never makes. The
            // list is the one commit point.
            const bool recorded = tag == kCommitPoint
                ? path == kListPath
                : path == targets[0] || path == targets[1] || IsWithin(path, targets[2])
                    || (path == kListPath && entry.replaces);
            if (!recorded)
                return untrusted("it names a path the install does not put in place");
            if (tag == kCommitPoint) {
                if (contents.commitPoint)
                    return untrusted("it names two commit points");
                contents.commitPoint = n;
            }
            entry.target = installDir / PathFromBytes(path);
            if (!contents.entries.emplace(n, std::move(entry)).second)
                return untrusted("it names one entry twice");
        } else if (tag == kReplaced) {
            // Follows the replacement it belongs to; a journal of an earlier
            // version has none, and its kept versions prove nothing by it.
            // The commit point's may come again: the list, changed by
            // another program while the install ran, is then another file
            // than the one first found, and the later record is the one
            // that its kept version has.
            unsigned n = 0;
            FileIdentity replaced;
            std::string path;
            if (!ParseEntry(text, n, replaced, path) || !path.empty())
                return untrusted("it holds a record of an unknown form");
            const auto entry = contents.entries.find(n);
            if (entry == contents.entries.end() || !entry->second.replaces
                || (entry->second.replaced && contents.commitPoint != n))
                return untrusted("its records are out of order");
            entry->second.replaced = replaced;
        } else if (tag == kCommitted && text.empty()) {
            contents.committed = true;
        } else if (tag == kUndoing && text.empty()) {
            contents.undoing = true;
        } else {
            return untrusted("it holds a record of an unknown form");
        }
        at += kHeaderSize + length;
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
