/*
 * Judges names and paths by Windows' rules before an install changes anything. CodePoints turns a
 * name into UTF-32, which the character, ending and device checks read, and off Windows also the
 * folded comparison and the length count. For lengths, PathTooLongForWindows sizes a LengthCheck
 * by the number of entries, then feeds it the single files, the audio folder and, by recursion,
 * the tree below. LengthCheck carries the first path that is too long from one step to the next,
 * so a failed check has to end the walk.
 */
#include "install/checks/windows_limits.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>

#include "install/format/temporary_names.h"
#include "install/fs/listed_type.h"
#include "install/names/display_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// A name's characters. On POSIX a name is bytes: a byte that is not part of
// well-formed UTF-8 stands for itself as U+DC80 to U+DCFF (no UTF-8 gives
// those), so that it equals no character; on Windows unpaired surrogates
// stay as they are.
std::u32string CodePoints(const fs::path& name)
{
    std::u32string points;
#ifdef _WIN32
    const std::wstring& units = name.native();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            points += 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else {
            points += unit;
        }
    }
#else
    const std::string& bytes = name.native();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        const unsigned char lead = byte(i);
        // Length 0 marks a byte that can't begin a character: a continuation byte, C0 and C1
        // (overlong forms only), or F5 and above (beyond U+10FFFF).
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                           : lead >= 0xE0 && lead < 0xF0                 ? 3
                           : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                         : 0;
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= bytes.size() || (byte(i + k) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = U+00E9.
            point = (point << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are no
        // UTF-8 either.
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // `smallest` is indexed by the sequence's length: E0 80 80 decodes to 0, below the 0x800
        // that three bytes must reach.
        if (length > 1
            && (point < smallest[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF))
            length = 0;
        if (length == 0) {
            // Only the lead is escaped and skipped, so the bytes after it are decoded afresh.
            // ASCII has length 1 and never gets here, which keeps the result at U+DC80 or above.
            points += 0xDC00 + lead;
            ++i;
        } else {
            points += point;
            i += length;
        }
    }
#endif
    return points;
}

#ifndef _WIN32
// From `first` to `last`, each `stride`-th code point folds by adding `offset`. Folded needs the
// runs sorted by `first` and without overlap, and a stride that isn't 0.
struct FoldRun {
    char32_t first, last;
    int stride, offset;
};

constexpr FoldRun kFoldRuns[] = {
#include "install/checks/case_fold_table.inc"
};

// The Unicode simple case folding of one code point, as Windows' file
// systems fold names: UTF-16 code unit by code unit, so that nothing beyond
// the BMP folds.
char32_t Folded(char32_t point)
{
    if (point > 0xFFFF)
        return point;
    // This finds the first run that begins after the point, so only the run before it can hold the
    // point.
    const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), point,
                                        [](char32_t p, const FoldRun& run) { return p < run.first; });
    if (after == std::begin(kFoldRuns))
        return point;
    const FoldRun& run = *std::prev(after);
    // With a stride of 2, every second code point of the run stays as it is, as where capital and
    // small letters alternate.
    if (point > run.last || (point - run.first) % run.stride != 0)
        return point;
    return static_cast<char32_t>(static_cast<long>(point) + run.offset);
}
#endif

bool IsDeviceDigit(char32_t c)
{
    // Also the superscript digits ¹ ² ³, which Windows takes as 1 2 3 there.
    return (c >= U'0' && c <= U'9') || c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3';
}

// "aux.wav" and "com1 .txt" give AUX and COM1 and match; "COM10" has five characters and doesn't.
bool IsDeviceName(const std::u32string& name)
{
    // The part before the first dot, trailing blanks dropped, in any case.
    std::u32string base = name.substr(0, name.find(U'.'));
    while (!base.empty() && base.back() == U' ')
        base.pop_back();
    for (char32_t& c : base) {
        if (c >= U'a' && c <= U'z')
            c = c - U'a' + U'A';
    }
    for (const char32_t* device : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"}) {
        if (base == device)
            return true;
    }
    // The size is tested first, so that base[3] exists.
    return base.size() == 4 && (base.compare(0, 3, U"COM") == 0 || base.compare(0, 3, U"LPT") == 0)
        && IsDeviceDigit(base[3]);
}

Problem TooLong(const fs::path& path, std::size_t length, bool folder, bool whileInstalling)
{
    const std::size_t limit = folder ? kWindowsLongestFolderPath : kWindowsLongestFilePath;
    return wxString::Format(
        "%s%s would be %zu characters long, more than the %zu Windows allows for a %s. Choose "
        "a Humwell folder with a shorter path, or ask the ambience's maker for a package with "
        "shorter names.",
        whileInstalling ? "While it installs, the installer keeps what is new under a temporary "
                          "name beside its place, and the path "
                        : "The path ",
        DisplayName(path), length, limit, folder ? "folder" : "file");
}

// Once a problem is set, Fits returns false for whatever follows, even a path that would fit.
class LengthCheck {
public:
    explicit LengthCheck(std::size_t entries)
        // The longest temporary name an install of that many entries gives.
        : m_temporaryName(UnfinishedCopyName(KeptOldName({}, std::string(16, '0'), entries)))
    {
    }

    // An entry at `target`, being at `staged` while the install runs.
    bool Fits(const fs::path& target, const fs::path& staged, bool folder)
    {
        // The limit itself still fits: a file's path may have 259 units, a folder's 247. The final
        // path is tested first, so it is the one named when both are too long.
        const std::size_t limit = folder ? kWindowsLongestFolderPath : kWindowsLongestFilePath;
        if (const std::size_t length = WindowsPathLength(target); length > limit)
            m_problem = TooLong(target, length, folder, false);
        else if (const std::size_t length = WindowsPathLength(staged); length > limit)
            m_problem = TooLong(staged, length, folder, true);
        return !m_problem;
    }

    // Where a new entry at `target` is while the install runs.
    fs::path TemporaryFor(const fs::path& target) const
    {
        // A short name can fail here although its target fits: below a folder path of 230 units,
        // "a.wav" makes 236, but a temporary name of 40 makes 271.
        return target.parent_path() / m_temporaryName;
    }

    // The tree below `from`, going to `to` (which exists when `toExists`),
    // its content staged inside `staged`.
    bool TreeFits(const fs::path& from, const fs::path& to, const fs::path& staged, bool toExists)
    {
        std::error_code error;
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
            const fs::path target = to / it->path().filename();
            std::error_code typeError, existsError;
            const bool folder = ListedType(*it, typeError) == fs::file_type::directory;
            // Nothing can be there yet below a new folder, so the lookup is skipped.
            // symlink_status looks at a link itself, so a dangling one counts as existing.
            const bool exists = toExists && fs::exists(fs::symlink_status(target, existsError));
            fs::path at;
            if (!toExists)
                at = staged / target.filename(); // inside a new folder's temporary name
            else if (!exists || !folder)
                at = TemporaryFor(target); // new here, or a replaced file
            else
                at = target; // a folder that is there: its content goes in place
            if (!Fits(target, at, folder))
                return false;
            // `at` becomes the staged place of the level below. A new folder's temporary name
            // therefore stands once in the path, and the names beneath it keep their final form.
            if (folder && !TreeFits(it->path(), target, at, exists))
                return false;
        }
        return true;
    }

    const Problem& Found() const { return m_problem; }

private:
    fs::path m_temporaryName;
    Problem m_problem;
};

// Files and folders count alike. The sum only has to give the temporary name's number enough
// digits; a folder that can't be opened counts as 0.
std::size_t CountEntries(const fs::path& folder)
{
    std::size_t entries = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error))
        ++entries;
    return entries;
}

} // namespace

Problem WindowsProblemWithName(const fs::path& name)
{
    const std::u32string points = CodePoints(name);
    // The test for a trailing dot or blank reads back(), which needs a character.
    if (points.empty())
        return {};
    for (const char32_t c : points) {
        if (c < 0x20)
            return "it holds a control character";
    }
    // A backslash is an ordinary character in a POSIX name, so it can turn up here.
    if (points.find_first_of(U"<>:\"|?*\\") != std::u32string::npos)
        return "it holds one of the characters < > : \" | ? * \\ that Windows does not allow in "
               "a name";
    if (points.back() == U'.' || points.back() == U' ')
        return "it ends in a dot or a blank, which Windows drops";
    if (IsDeviceName(points))
        return "it names a device of Windows, whatever its extension";
    return {};
}

// The sign gives an order as well as equality, so names can be sorted by it.
int CompareNamesAsWindows(const fs::path& a, const fs::path& b)
{
#ifdef _WIN32
    const int order = ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.native().size()),
                                             b.c_str(), static_cast<int>(b.native().size()), TRUE);
    return order == CSTR_EQUAL ? 0 : order == CSTR_LESS_THAN ? -1 : 1;
#else
    const std::u32string left = CodePoints(a), right = CodePoints(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const char32_t l = Folded(left[i]), r = Folded(right[i]);
        if (l != r)
            return l < r ? -1 : 1;
    }
    // When one name is the beginning of the other, the shorter comes first: "rain" before "Rain2".
    return left.size() == right.size() ? 0 : left.size() < right.size() ? -1 : 1;
#endif
}

std::size_t WindowsPathLength(const fs::path& path)
{
#ifdef _WIN32
    return path.native().size();
#else
    std::size_t units = 0;
    // A code point beyond the BMP takes a surrogate pair: U+1F600 counts 2, though it is four
    // bytes in UTF-8.
    for (const char32_t c : CodePoints(path))
        units += c > 0xFFFF ? 2 : 1;
    return units;
#endif
}

Problem PathTooLongForWindows(const fs::path& audioFrom, const fs::path& audioTo,
                              std::initializer_list<fs::path> others)
{
    // The 1 is for the audio folder itself: 10 entries below it and three other files make 14.
    LengthCheck check(CountEntries(audioFrom) + others.size() + 1);
    for (const fs::path& file : others) {
        // New or replaced, a file has something under a temporary name beside it, so no lookup is
        // needed.
        if (!check.Fits(file, check.TemporaryFor(file), false))
            return check.Found();
    }
    std::error_code error;
    const bool exists = fs::is_directory(audioTo, error);
    // An audio folder that is there is filled in place; a new one stands under a temporary name
    // with its whole tree inside.
    const fs::path staged = exists ? audioTo : check.TemporaryFor(audioTo);
    // TreeFits' result can be dropped, as `check` keeps the problem it found.
    if (check.Fits(audioTo, staged, true))
        check.TreeFits(audioFrom, audioTo, staged, exists);
    return check.Found();
}

Problem ShortNameAliasOf(const fs::path& target)
{
#ifdef _WIN32
    std::wstring longName(32768, L'\0');
    const DWORD length =
        ::GetLongPathNameW(target.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
    // On success the length leaves out the terminating null; a value of the buffer's size or more
    // means the path didn't fit.
    if (length == 0 || length >= longName.size())
        return {}; // not there (or not to be told): nothing it could alias
    longName.resize(length);
    const fs::path actual = fs::path(longName).filename();
    // Only the last component is compared, and without regard to case: "RAIN" for "Rain" is no
    // alias, while "MORNIN~1" for "Morning Rain" is.
    if (SameNameOnWindows(actual, target.filename()))
        return {};
    return wxString::Format("%s is another name Windows gives to %s (its short 8.3 name). "
                            "Ask the ambience's maker for a package with another name.",
                            DisplayName(target), DisplayName(target.parent_path() / actual));
#else
    (void)target;
    return {};
#endif
}
