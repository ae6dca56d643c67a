/*
 * Keeps an install's steps on disk as a chain of checksummed records, from which a later run can
 * tell what a killed install left. Begin creates the file and flushes its start record and the
 * places to scan; entries and the committed and undoing marks are then appended, and Finish
 * removes the file. ReadJournal walks the same framing from the front: it stops at a torn record,
 * but calls the journal untrusted when a whole record makes no sense. The wholeBytes it returns is
 * where Resume goes on writing. Paths are stored relative to m_installDir, so Begin or Resume must
 * come before any other record.
 */
#include "install/install_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include "install/change_observer.h"
#include "install/temporary_names.h"

namespace fs = std::filesystem;

// Each record is its length (4 bytes, little-endian), the CRC-32 of the
// length and the body (4 bytes), and the body: a tag and its text. A path
// is kept as its bytes (UTF-8 under the Windows port), with "/" between
// its components.
namespace {

// These letters are part of the format on disk: ReadJournal takes a whole record with any other
// tag for an unknown form.
constexpr char kStart = 'I', kScanFolder = 'S', kScanTree = 'T', kNewEntry = 'N',
               kReplacement = 'R', kCommitted = 'C', kUndoing = 'U';
// The space at the end closes the number: without it, a form 21 would pass for form 2. The install
// id follows it.
const char kFormat[] = "humwell-install-journal 2 ";
// The first record of the journals that earlier versions of the installer
// wrote, which had no checks: they are not trusted.
const char kUnCheckedFormat[] = "Ihumwell-install-journal 1 ";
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

// Undoes PathBytes. On Windows the bytes must be named as UTF-8, since a plain fs::path would read
// them in the process's code page.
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

// The caller makes sure that four bytes follow `at`. Going through unsigned char keeps a byte such
// as 0xff from being sign-extended over the higher ones.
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

// The length counts the tag too, hence the + 1: a committed record, which has no text, has length
// 1 and takes 8 + 1 = 9 bytes.
std::string Framed(char tag, const std::string& payload)
{
    std::string record;
    PutLittleEndian(record, static_cast<std::uint32_t>(payload.size() + 1));
    std::string body(1, tag);
    body += payload;
    // With the length under the checksum, a damaged length fails the check instead of cutting out
    // a wrong body.
    std::string checked = record + body;
    PutLittleEndian(record, Checksum(checked.data(), checked.size()));
    return record + body;
}

// A path as this installer records them: relative, below one of Humwell's
// own top folders, every component a name. Anything else did not come from
// this installer, and following it could reach anywhere.
bool IsRecordedPath(const std::string& bytes)
{
    // A NUL would end the path early in a system call, which would then reach another file than
    // the one checked here.
    if (bytes.empty() || bytes.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t end = bytes.find('/', start);
#ifdef _WIN32
        // Windows splits at a backslash too, so it must part components here, or "data\..\x" would
        // pass as a single name. npos is the largest value, so min picks whichever separator was
        // found.
        end = std::min(end, bytes.find('\\', start));
        if (bytes.find(':') != std::string::npos)
            return false; // a drive, or a stream of a file
#endif
        const std::string component =
            bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty component covers a path that starts with "/", a doubled "/" and one at the end.
        // In "data/../x", "data" passes and ".." is refused.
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
    // Sixteen hex digits are just 64 bits, and sixteen decimal ones are fewer, so strtoull below
    // cannot overflow.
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

// "n \t volume \t file \t path", the identity in hex.
std::string EntryText(unsigned n, const FileIdentity& made, const std::string& path)
{
    // At most 36 bytes are used: three tabs, two numbers of 16 digits and the final NUL.
    char identity[48];
    std::snprintf(identity, sizeof identity, "\t%llx\t%llx\t",
                  static_cast<unsigned long long>(made.volume),
                  static_cast<unsigned long long>(made.file));
    return std::to_string(n) + identity + path;
}

// Reads back what EntryText wrote. The path comes last and takes all the rest, so it may hold tabs
// itself. It is not checked here: the caller passes it to IsRecordedPath.
bool ParseEntry(const std::string& text, unsigned& n, FileIdentity& made, std::string& path)
{
    std::size_t at = 0;
    std::uint64_t fields[3];
    for (std::uint64_t& field : fields) {
        const std::size_t tab = text.find('\t', at);
        // The first field, n, is decimal; the two of the identity are hex.
        if (tab == std::string::npos
            || !ParseNumber(text.substr(at, tab - at), &field == fields ? 10 : 16, field))
            return false;
        at = tab + 1;
    }
    // Keeps the cast below from cutting the number to another one that looks valid.
    if (fields[0] > 1000000000u)
        return false;
    n = static_cast<unsigned>(fields[0]);
    made = {fields[1], fields[2]};
    path = text.substr(at);
    return true;
}

} // namespace

// Works on the text alone, without the disk, so `path` must be spelled from the same m_installDir:
// /h/data/x below /h gives data/x. A path elsewhere would give a text that ReadJournal refuses.
std::string InstallJournal::Relative(const fs::path& path) const
{
    return PathBytes(path.lexically_relative(m_installDir));
}

std::error_code InstallJournal::Append(char tag, const std::string& payload, bool flush)
{
    NoteChange("journal record");
    std::error_code error = m_file.Append(Framed(tag, payload));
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
    // Set once the file exists, so that Finish removes it even if a write below fails. If Create
    // failed it stays false, and Finish leaves alone whatever has that name.
    m_begun = true;
    std::string start = Framed(kStart, kFormat + id);
    for (const fs::path& folder : scanFolders)
        start += Framed(kScanFolder, Relative(folder));
    for (const fs::path& tree : scanTrees)
        start += Framed(kScanTree, Relative(tree));
    std::error_code error = m_file.Append(start);
    if (!error)
        error = m_file.Flush();
    // Without this a power loss could keep the records but lose the name that leads to them.
    if (!error)
        error = FlushFolder(journal.parent_path()); // the journal's own name
    return error;
}

// `wholeBytes` comes from ReadJournal. New records must follow the last whole one: behind a torn
// record they would never be read, since reading stops there.
std::error_code InstallJournal::Resume(const fs::path& installDir, std::uint64_t wholeBytes)
{
    m_installDir = installDir;
    NoteChange("journal taken up");
    if (std::error_code error = m_file.OpenAfter(JournalPath(installDir), wholeBytes))
        return error;
    m_begun = true;
    return {};
}

// Not flushed here, so that many entries can share one flush: until the caller's Flush succeeds, a
// power loss can take the record.
std::error_code InstallJournal::RecordEntry(unsigned n, const fs::path& target,
                                            const FileIdentity& made, bool replaces)
{
    return Append(replaces ? kReplacement : kNewEntry, EntryText(n, made, Relative(target)),
                  false);
}

std::error_code InstallJournal::Flush()
{
    return m_file.Flush();
}

// Flushed before it returns, so that the caller goes on only once the mark is on the disk. It has
// no text; ReadJournal refuses the tag with one.
std::error_code InstallJournal::RecordCommitted()
{
    return Append(kCommitted, {}, true);
}

std::error_code InstallJournal::RecordUndoing()
{
    return Append(kUndoing, {}, true);
}

// A second call, or one without a journal begun, removes nothing.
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
    // The removal must reach the disk too, or a power loss could bring the journal back and have a
    // finished install mended.
    if (!error)
        error = FlushFolder(journal.parent_path());
    return error;
}

// No value means that there is no journal. Otherwise the caller must look at `untrusted` before it
// uses anything else, since the records read up to the fault are returned with it.
std::optional<JournalContents> ReadJournal(const fs::path& installDir)
{
    const fs::path journal = JournalPath(installDir);
    const std::optional<std::string> bytes = ReadFileBytes(journal);
    if (!bytes) {
        std::error_code error;
        // Only a name that isn't there counts as no journal. symlink_status doesn't follow a link,
        // so one that leads nowhere is reported as unreadable rather than missing.
        if (fs::symlink_status(journal, error).type() == fs::file_type::not_found)
            return std::nullopt;
        JournalContents unreadable;
        unreadable.untrusted = "it cannot be read";
        return unreadable;
    }
    JournalContents contents;
    // Tested on the raw bytes, before the framing: read as a length, "Ihum" is 0x6d756849, far
    // above kLargestRecord, and the journal would pass for an empty one with a torn end.
    if (bytes->compare(0, sizeof kUnCheckedFormat - 1, kUnCheckedFormat) == 0) {
        contents.untrusted = "an earlier version of the installer wrote it";
        return contents;
    }
    const auto untrusted = [&contents](const char* why) {
        contents.untrusted = why;
        return contents;
    };
    for (std::size_t at = 0;;) {
        if (bytes->size() - at < kHeaderSize)
            break;
        const std::uint32_t length = GetLittleEndian(*bytes, at);
        // A length of 0 would have no tag, and length - 1 below would wrap. The size is compared
        // by subtraction, which can't overflow: with 20 bytes left, a length of 13 is torn, since
        // only 12 follow the header.
        if (length == 0 || length > kLargestRecord || bytes->size() - at - kHeaderSize < length)
            break;
        std::string checked = bytes->substr(at, 4) + bytes->substr(at + kHeaderSize, length);
        if (Checksum(checked.data(), checked.size()) != GetLittleEndian(*bytes, at + 4))
            break; // torn: this record and whatever follows are not there
        const char tag = (*bytes)[at + kHeaderSize];
        const std::string text = bytes->substr(at + kHeaderSize + 1, length - 1);

        // From here on the record is whole: what it says must make sense.
        if (contents.id.empty() != (tag == kStart))
            return untrusted("its records are out of order");
        if (tag == kStart) {
            if (text.compare(0, sizeof kFormat - 1, kFormat) != 0)
                return untrusted("it is of an unknown form");
            contents.id = text.substr(sizeof kFormat - 1);
            if (!IsInstallId(contents.id))
                return untrusted("it names an install id of another form");
        } else if (tag == kScanFolder || tag == kScanTree) {
            // Checked before the path is joined: an absolute path on the right of / would replace
            // installDir altogether.
            if (!IsRecordedPath(text))
                return untrusted("it names a path outside Humwell's folders");
            (tag == kScanFolder ? contents.scanFolders : contents.scanTrees)
                .push_back(installDir / PathFromBytes(text));
        } else if (tag == kNewEntry || tag == kReplacement) {
            unsigned n = 0;
            JournalEntry entry;
            std::string path;
            if (!ParseEntry(text, n, entry.made, path))
                return untrusted("it holds a record of an unknown form");
            if (!IsRecordedPath(path))
                return untrusted("it names a path outside Humwell's folders");
            entry.target = installDir / PathFromBytes(path);
            entry.replaces = tag == kReplacement;
            // emplace keeps the first entry of a number and says so, which shows up a second one.
            if (!contents.entries.emplace(n, std::move(entry)).second)
                return untrusted("it names one entry twice");
        } else if (tag == kCommitted && text.empty()) {
            contents.committed = true;
        } else if (tag == kUndoing && text.empty()) {
            contents.undoing = true;
        } else {
            return untrusted("it holds a record of an unknown form");
        }
        // Moves on only past a record that was whole and accepted: one of length 1 at 100 puts
        // both values at 109. A torn end therefore leaves wholeBytes at the last good record, or 0
        // if there was none.
        at += kHeaderSize + length;
        contents.wholeBytes = at;
    }
    return contents;
}
