// Compares the install's folder tree copy with the system's `cp -r` on a
// tree of a few large files and on a tree of many small files, in the same
// run, and prints the times, their ratio and the peak memory of each side.
// It only reports; it judges nothing by itself.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

#include <wx/init.h>

#include "bench/sample_trees.h"
#include "bench/timed_child.h"
#include "install/directory_tree_copy.h"

namespace fs = std::filesystem;

namespace {

// Nonzero once SIGINT or SIGTERM has arrived. CheckStop reads it between steps, and the functions
// that make the trees receive it too.
volatile int g_stop = 0;

// Sets the flag and nothing more: the exception, the message and the removal of the work folder
// all happen later in ordinary code.
void OnStopSignal(int)
{
    g_stop = 1;
}

struct Options {
    fs::path folder;
    unsigned runs = 5;
    LargeTreeShape large;
    SmallTreeShape small;
    bool runLarge = true;
    bool runSmall = true;
    bool timedSync = false;
};

void PrintUsage(std::ostream& out)
{
    out << "Usage: tree_copy_bench [options]\n"
           "Copies a tree of large files and a tree of small files with the install's\n"
           "CopyDirectoryTree and with `cp -r`, alternating, and prints the medians.\n"
           "\n"
           "  --dir FOLDER        where the trees are made (default: $TMPDIR, else /tmp)\n"
           "  --runs N            timed runs per side and tree (default 5)\n"
           "  --large-files N     number of large files (default 4)\n"
           "  --large-mib N       total size of the large files in MiB (default 2048)\n"
           "  --small-files N     number of small files (default 20000, at least 4)\n"
           "  --only large|small  run one of the two trees\n"
           "  --timed-sync        count the sync that writes each copy to the disk in\n"
           "                      its time (default: copies end in the page cache)\n"
           "  --help              this text\n";
}

// Accepts the text only when strtoul consumed all of it: "12x" leaves `end` at the x and is
// refused, and so are an empty text and a value below `minimum`. errno is cleared first because
// strtoul sets it on overflow but does not reset it on success.
unsigned long ParseNumber(const std::string& option, const char* text, unsigned long minimum)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < minimum)
        throw std::invalid_argument(option + " needs a whole number of at least "
                                    + std::to_string(minimum));
    return value;
}

// Starts from the defaults in Options and lets the arguments override them from left to right. Bad
// input is thrown as invalid_argument, which main turns into the message, the usage text and exit
// status 2.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    // An empty TMPDIR counts as unset.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        options.folder = tmp;
    else
        options.folder = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument and moves `i` past it, so that the loop does not read the value
        // as an option of its own.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            PrintUsage(std::cout);
            std::exit(0);
        } else if (option == "--dir") {
            options.folder = value();
        } else if (option == "--runs") {
            options.runs = unsigned(ParseNumber(option, value(), 1));
        } else if (option == "--large-files") {
            options.large.files = unsigned(ParseNumber(option, value(), 1));
        } else if (option == "--large-mib") {
            // Shifting by 20 turns MiB into bytes: 2048 becomes 2,147,483,648. The cast comes
            // first so that the shift is done in 64 bits.
            options.large.totalBytes = std::uint64_t(ParseNumber(option, value(), 1)) << 20;
        } else if (option == "--small-files") {
            options.small.files = unsigned(ParseNumber(option, value(), 4));
        } else if (option == "--only") {
            const std::string which = value();
            if (which != "large" && which != "small")
                throw std::invalid_argument("--only takes large or small");
            // Both flags are assigned each time, so a later --only replaces an earlier one and one
            // of the two trees is still run.
            options.runLarge = which == "large";
            options.runSmall = which == "small";
        } else if (option == "--timed-sync") {
            options.timedSync = true;
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    return options;
}

// Divides by 1024 until the value is below 1024 or the unit is TiB, the last one in the table.
// 1536 gives "1.5 KiB" and 2,147,483,648 gives "2.0 GiB"; plain bytes are shown without decimals.
std::string Bytes(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A negative figure is ChildRun's mark for unknown and is shown as "?"; 2048 gives "2.0 MiB".
std::string KiB(long kib)
{
    return kib < 0 ? std::string("?") : Bytes(double(kib) * 1024);
}

// Sorts its own copy, so the caller's values keep the order of the runs. 3, 1, 2 give 2; with an
// even count the two middle values are averaged, so 4, 1, 3, 2 give 2.5. No values give 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the command through the shell and returns its first line without the line break, cut at 255
// characters. A command that prints nothing gives "?", so a missing version text does not end the
// benchmark.
std::string FirstLineOf(const std::string& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "?";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got)
        return "?";
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A type of its own lets main tell a requested stop from a failure. It derives from runtime_error,
// so its catch clause has to stand before the one for std::exception.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped by a signal") {}
};

// Called between steps; the exception unwinds to main, which then removes the work folder.
void CheckStop()
{
    if (g_stop)
        throw Stopped();
}

// A path that does not exist is no error for remove_all, so this can also be called before the
// first copy has been made.
void RemoveTree(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        throw std::runtime_error("cannot remove " + path.string() + ": " + error.message());
}

enum class Side { Ours, Cp };

// The lowest share of the source's pages found in the page cache just
// before a timed copy, after warming it.
double g_lowestResidentShare = 1.0;

// Makes one copy and returns its measurements. The preparation happens before the child is forked
// and so stays out of the time. A copy that did not succeed is thrown as an error, so the figures
// of a failed run never reach the medians. The new copy is left at `destination`, for the caller
// to check and for the next call to remove.
ChildRun CopyOnce(Side side, const fs::path& source, const fs::path& destination, bool timedSync)
{
    // The dirty pages of the copy before are written out now, not during
    // this one, and the source is read once, in case memory reclaim has
    // dropped some of it since.
    ::sync();
    ReadWholeTree(source);
    g_lowestResidentShare = std::min(g_lowestResidentShare, ResidentShare(source));
    CheckStop();
    // The copy before is removed only now, right before this one starts:
    // memory that stays free for a few seconds may be handed back to the
    // host of a virtual machine, and the first touch of such memory costs
    // so much that a copy that happened to get it would take twice as long.
    RemoveTree(destination);
    // If the destination were still there, `cp -r` would put the source inside it as a subfolder
    // instead of making the tree at that path. This is another reason why the removal has to come
    // first.
    ChildRun run = side == Side::Ours
        ? RunFunctionInChild([&] { return CopyDirectoryTree(source, destination); })
        : RunCommandInChild({"cp", "-r", source.string(), destination.string()});
    // This sync runs in the parent after the child has been reaped, so it lengthens the wall time
    // only; the CPU times remain those of the child.
    if (timedSync) {
        const auto start = std::chrono::steady_clock::now();
        ::sync();
        run.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                           .count();
    }
    // Checked before the result: Ctrl-C in a terminal reaches the child as well, and its death by
    // that signal would otherwise be reported as a failed copy.
    CheckStop();
    if (!run.succeeded)
        throw std::runtime_error(std::string(side == Side::Ours ? "the install's copy" : "cp -r")
                                 + " failed" + (run.problem.empty() ? "" : ": " + run.problem));
    return run;
}

// Compares the number of files, the number of folders and the total bytes, not the contents of the
// files. A missing entry or a shortened file shows up as a difference in these sums.
void CheckSameTree(const fs::path& source, const fs::path& copy, const char* who)
{
    const TreeSize from = MeasureTree(source);
    const TreeSize to = MeasureTree(copy);
    if (from.files != to.files || from.folders != to.folders || from.bytes != to.bytes)
        throw std::runtime_error(std::string(who) + " made a different tree: "
                                 + std::to_string(to.files) + " files, "
                                 + std::to_string(to.folders) + " folders, "
                                 + std::to_string(to.bytes) + " bytes instead of "
                                 + std::to_string(from.files) + ", "
                                 + std::to_string(from.folders) + ", "
                                 + std::to_string(from.bytes));
}

// One side's figures, with one entry per timed run in each vector except `growth`, which takes
// only runs whose two memory readings are known.
struct SideFigures {
    std::vector<double> seconds, user, system, maxRss, growth;
    void Add(const ChildRun& run)
    {
        seconds.push_back(run.seconds);
        user.push_back(run.userSeconds);
        system.push_back(run.systemSeconds);
        maxRss.push_back(double(run.maxRssKiB));
        // Runs of cp are started by RunCommandInChild, which leaves both readings at -1, so cp's
        // `growth` stays empty.
        if (run.rssBeforeKiB >= 0 && run.hwmAfterKiB >= 0)
            growth.push_back(double(run.hwmAfterKiB - run.rssBeforeKiB));
    }
};

// What one comparison measured. `ratios` and `cpuRatios` have one entry per round, made from the
// two runs of that round.
struct TreeResult {
    std::string name;
    std::uint64_t files = 0;
    SideFigures ours, cp;
    std::vector<double> ratios;
    std::vector<double> cpuRatios; // (user + system) ours / cp
};

// Copies `source` with both sides: one untimed round first (it also checks
// both copies), then `runs` timed rounds, the side that goes first taking
// turns.
TreeResult CompareCopies(const std::string& name, const fs::path& source, const fs::path& work,
                         const Options& options, std::optional<double> target)
{
    TreeResult result;
    result.name = name;
    // Starts again for each tree, so the share printed at the end is the lowest of this comparison
    // alone, its warm-up copies included.
    g_lowestResidentShare = 1.0;
    const TreeSize size = MeasureTree(source);
    result.files = size.files;
    std::cout << "\n== " << name << ": " << size.files << " files in " << size.folders
              << " folders, " << Bytes(double(size.bytes)) << " ==\n";
    // Both sides write to this one path, one after the other, so at most one copy exists beside
    // the source at a time.
    const fs::path destination = work / "copy";

    // The measurements of this round are dropped, so there is no point in timing a sync. Each
    // check has to come before the next CopyOnce, which removes the copy it looks at.
    CopyOnce(Side::Ours, source, destination, false);
    CheckSameTree(source, destination, "the install's copy");
    CopyOnce(Side::Cp, source, destination, false);
    CheckSameTree(source, destination, "cp -r");
    std::cout << "  untimed warm-up round done; both copies match the source\n";

    for (unsigned i = 0; i < options.runs; ++i) {
        // With the default of 5 runs ours goes first in runs 1, 3 and 5, and cp in runs 2 and 4.
        const bool oursFirst = i % 2 == 0;
        ChildRun ours, cp;
        if (oursFirst) {
            ours = CopyOnce(Side::Ours, source, destination, options.timedSync);
            cp = CopyOnce(Side::Cp, source, destination, options.timedSync);
        } else {
            cp = CopyOnce(Side::Cp, source, destination, options.timedSync);
            ours = CopyOnce(Side::Ours, source, destination, options.timedSync);
        }
        result.ours.Add(ours);
        result.cp.Add(cp);
        // Taken within one round, where both copies ran shortly after each other, so a machine
        // that slowly gets faster or slower affects both sides alike. 2.10 s against 2.00 s gives
        // 1.05.
        const double ratio = ours.seconds / cp.seconds;
        result.ratios.push_back(ratio);
        // For a very small tree the CPU time of cp may be reported as 0; the floor of one
        // microsecond keeps the division finite.
        result.cpuRatios.push_back((ours.userSeconds + ours.systemSeconds)
                                   / std::max(cp.userSeconds + cp.systemSeconds, 1e-6));
        std::cout << "  run " << i + 1 << " (" << (oursFirst ? "ours first" : "cp first  ")
                  << "): ours " << Fixed(ours.seconds, 3) << " s (CPU "
                  << Fixed(ours.userSeconds + ours.systemSeconds, 3) << " s), cp "
                  << Fixed(cp.seconds, 3) << " s (CPU "
                  << Fixed(cp.userSeconds + cp.systemSeconds, 3) << " s), ours/cp "
                  << Fixed(ratio, 3) << "\n";
    }
    RemoveTree(destination);

    // The median of the per-round ratios, which can differ from the ratio of the two median times
    // printed before it.
    const double ratio = Median(result.ratios);
    std::cout << "  median time:          ours " << Fixed(Median(result.ours.seconds), 3)
              << " s   cp " << Fixed(Median(result.cp.seconds), 3) << " s\n"
              << "  median ratio ours/cp: " << Fixed(ratio, 3);
    // The verdict is only printed and does not change the exit status. It uses the unrounded
    // ratio, so 1.0501 is shown as 1.050 and is still above a target of 1.05.
    if (target)
        std::cout << "   (target: at most " << Fixed(*target, 2) << ": "
                  << (ratio <= *target ? "within" : "ABOVE") << " target)";
    // min_element needs at least one value here; the default of 5 runs and the minimum of 1 for
    // --runs see to that.
    const double oursBest =
        *std::min_element(result.ours.seconds.begin(), result.ours.seconds.end());
    const double cpBest = *std::min_element(result.cp.seconds.begin(), result.cp.seconds.end());
    std::cout << "\n"
              << "  best time:            ours " << Fixed(oursBest, 3) << " s   cp "
              << Fixed(cpBest, 3) << " s   ratio of the best " << Fixed(oursBest / cpBest, 3)
              << " (a run can only be slowed down by what else happens)\n"
              << "  median CPU time:      ours user " << Fixed(Median(result.ours.user), 3)
              << " s, system " << Fixed(Median(result.ours.system), 3) << " s   cp user "
              << Fixed(Median(result.cp.user), 3) << " s, system "
              << Fixed(Median(result.cp.system), 3) << " s   CPU ratio ours/cp "
              << Fixed(Median(result.cpuRatios), 3) << " (median of the runs)\n"
              << "  peak memory (median): ours "
              << KiB(long(Median(result.ours.maxRss))) << " ru_maxrss, of which "
              << KiB(long(Median(result.ours.growth))) << " added during the copy   cp "
              << KiB(long(Median(result.cp.maxRss))) << " ru_maxrss\n"
              << "  source pages in the page cache before each copy: at least "
              << Fixed(100 * g_lowestResidentShare, 1) << "%\n";
    return result;
}

// Returns the free bytes and puts the free inodes in `freeInodes`. Both come from the counts open
// to unprivileged processes, which leave out what is reserved for root. f_bavail counts blocks of
// f_frsize bytes: 1,000,000 blocks of 4096 bytes are 4,096,000,000 bytes.
std::uint64_t FreeBytes(const fs::path& folder, std::uint64_t& freeInodes)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        throw std::runtime_error("cannot read the free space of " + folder.string() + ": "
                                 + std::strerror(errno));
    freeInodes = info.f_favail;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

// The trees are made one after the other: the larger of the two, twice
// (source and one copy), plus a margin, must fit.
bool EnoughSpace(const fs::path& folder, const Options& options)
{
    // Each tree that will run raises these to its own need if that is higher. They are not added
    // up, because the large tree is gone before the small one is made.
    std::uint64_t needBytes = 0, needInodes = 0;
    if (options.runLarge) {
        const TreeSize large = EstimatedFootprint(options.large);
        needBytes = std::max(needBytes, 2 * large.bytes);
        needInodes = std::max(needInodes, 2 * (large.files + large.folders));
    }
    if (options.runSmall) {
        const TreeSize small = EstimatedFootprint(options.small);
        needBytes = std::max(needBytes, 2 * small.bytes);
        needInodes = std::max(needInodes, 2 * (small.files + small.folders));
    }
    // The margin is 5 % plus 256 MiB: a footprint of 2 GiB needs 4096 MiB for source and copy,
    // then 204.8 and 256 more, about 4557 MiB in all. For inodes it is 5 % plus 100, so 40,000
    // become 42,100.
    needBytes += needBytes / 20 + (std::uint64_t(256) << 20);
    needInodes += needInodes / 20 + 100;
    std::uint64_t freeInodes = 0;
    const std::uint64_t freeBytes = FreeBytes(folder, freeInodes);
    std::cout << "free space in " << folder.string() << ": " << Bytes(double(freeBytes))
              << " (needed: about " << Bytes(double(needBytes)) << ")\n";
    // Both shortages are looked at before returning, so one run reports them together.
    bool enough = true;
    if (freeBytes < needBytes) {
        std::cerr << "NOT ENOUGH FREE SPACE in " << folder.string()
                  << ": the benchmark needs about " << Bytes(double(needBytes))
                  << " (a source tree and one copy of it at a time), but only "
                  << Bytes(double(freeBytes)) << " is free.\n"
                  << "Choose another folder with --dir FOLDER (or TMPDIR), or smaller trees.\n";
        enough = false;
    }
    if (freeInodes < needInodes) {
        std::cerr << "NOT ENOUGH FREE INODES in " << folder.string()
                  << ": the benchmark needs about " << needInodes << ", but only " << freeInodes
                  << " are free.\n";
        enough = false;
    }
    return enough;
}

// Compares the memory added while copying the whole small tree with that for one branch of it.
// Costs that do not depend on the number of files cancel out in the subtraction, and what is left
// is divided by the extra files. With 20,000 and 5,000 files and growths of 900 and 600 KiB, 300 *
// 1024 / 15,000 gives about 20 bytes per file. The idle child shows the level that a fork has
// before any copying.
void PrintMemoryScaling(const TreeResult& full, const TreeResult& quarter, const ChildRun& idle)
{
    const double fullGrowth = Median(full.ours.growth);
    const double quarterGrowth = Median(quarter.ours.growth);
    // When the branch holds no fewer files than the whole tree, the growth per file is printed as
    // 0 instead of being divided by zero or a negative count.
    const double extraFiles = double(full.files) - double(quarter.files);
    std::cout << "\n== peak memory against the number of files ==\n"
              << "  ours, forked child doing nothing:   ru_maxrss " << KiB(idle.maxRssKiB)
              << ", added " << KiB(idle.hwmAfterKiB - idle.rssBeforeKiB) << "\n"
              << "  ours, " << quarter.files << " files: ru_maxrss "
              << KiB(long(Median(quarter.ours.maxRss))) << ", added during the copy "
              << KiB(long(quarterGrowth)) << "\n"
              << "  ours, " << full.files << " files: ru_maxrss "
              << KiB(long(Median(full.ours.maxRss))) << ", added during the copy "
              << KiB(long(fullGrowth)) << "\n"
              << "  growth per extra file: "
              << Fixed(extraFiles > 0 ? (fullGrowth - quarterGrowth) * 1024 / extraFiles : 0, 0)
              << " bytes   (target: peak memory does not grow with the number of files,"
              << " i.e. about 0)\n"
              << "  cp, " << quarter.files << " files: ru_maxrss "
              << KiB(long(Median(quarter.cp.maxRss))) << "; " << full.files
              << " files: ru_maxrss " << KiB(long(Median(full.cp.maxRss))) << "\n";
}

} // namespace

// Checks the options, the folder and the free space before it creates anything, then runs the
// comparisons in a private work folder and removes that folder again. The exit status is 0 after a
// full run, 1 after a failure, 2 for bad options or a bad folder, 3 when space or inodes are short
// and 130 when stopped.
int main(int argc, char** argv)
{
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tree_copy_bench: " << error.what() << "\n";
        PrintUsage(std::cerr);
        return 2;
    }
    // The toolkit stays initialised until main returns, and the forked children that call
    // CopyDirectoryTree inherit that state.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::cerr << "tree_copy_bench: the toolkit could not be initialised\n";
        return 1;
    }
    const auto benchStart = std::chrono::steady_clock::now();

    // With an error_code a folder that cannot be examined gives plain false; an exception here
    // would be outside the try block below.
    std::error_code error;
    if (!fs::is_directory(options.folder, error)) {
        std::cerr << "tree_copy_bench: " << options.folder.string() << " is not a folder\n";
        return 2;
    }
    std::cout << "Tree copy benchmark: the install's CopyDirectoryTree(source, destination)"
                 " against `cp -r source destination`\n"
              << "cp: " << FirstLineOf("cp --version 2>/dev/null") << "\n";
    if (!EnoughSpace(options.folder, options))
        return 3;

    // mkdtemp replaces the six X in place, so it needs a writable string, and `pattern` holds the
    // real name afterwards.
    std::string pattern = (options.folder / "tree-copy-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "tree_copy_bench: cannot make a folder in " << options.folder.string()
                  << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const fs::path work = pattern;

    // The flags stay zero, without SA_RESTART, so a signal can interrupt a blocking call with
    // EINTR; the wait and the read for the child try again in that case.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::cout
        << "work folder: " << work.string() << "\n"
        << "method: " << options.runs << " timed runs per side and tree after one untimed"
           " warm-up round; the side that goes first alternates; each copy goes to a fresh"
           " destination.\n"
        << "timing: wall clock from fork to the child's exit; both sides run as a child"
           " process (ours: a forked child that calls CopyDirectoryTree; cp: fork and exec).\n"
        << "page cache: both sides copy from a warm cache: before each timed copy, outside"
           " the timing, `sync` writes out the dirty pages of the copy before (so that no copy"
           " pays for them), the source is read once (memory reclaim may have dropped some"
           " of it since), and the copy before is removed; caches are never dropped. "
        << (options.timedSync ? "Each copy's time includes the sync that writes it to the disk."
                              : "A copy's time ends when its data is in the page cache.")
        << "\n"
        << "memory: ru_maxrss of the child from wait4 (peak resident set of that process);"
           " for ours also VmHWM after the copy minus VmRSS before it, both read from"
           " /proc/self/status in the child. cp's ru_maxrss includes the few pages of the"
           " forked benchmark that exec carries over (see the `true` line).\n";

    int status = 0;
    try {
        // Its memory is what a forked child takes over from this process without doing any work.
        // It is printed here and used again by PrintMemoryScaling.
        const ChildRun idle = RunFunctionInChild([] { return true; });
        const ChildRun trueRun = RunCommandInChild({"true"});
        std::cout << "spawn floor: forked child doing nothing ru_maxrss " << KiB(idle.maxRssKiB)
                  << "; fork+exec of `true` ru_maxrss " << KiB(trueRun.maxRssKiB) << "\n";

        if (options.runLarge) {
            const fs::path source = work / "large";
            std::cout << "\nmaking " << options.large.files << " large files, "
                      << Bytes(double(options.large.totalBytes)) << " in all ..." << std::flush;
            // Gets the stop flag because making the tree can take long. The check right after it
            // keeps a tree cut short by a signal from being measured.
            MakeLargeTree(source, options.large, g_stop);
            CheckStop();
            ::sync();
            std::cout << " done\n";
            // The target of 1.05 allows the install's copy to take 5 % longer than cp.
            CompareCopies("large files", source, work, options, 1.05);
            // Has to go before the small tree is made: EnoughSpace counted only the larger of the
            // two.
            RemoveTree(source);
            ::sync();
        }
        if (options.runSmall) {
            const fs::path source = work / "small";
            std::cout << "\nmaking " << options.small.files << " small files of "
                      << Bytes(options.small.minBytes) << " to " << Bytes(options.small.maxBytes)
                      << " ..." << std::flush;
            MakeSmallTree(source, options.small, g_stop);
            CheckStop();
            ::sync();
            std::cout << " done\n";
            const TreeResult full = CompareCopies("small files", source, work, options, 1.10);
            // One branch of the tree alone: the same shape with a quarter of the
            // files (for four branches), to see whether memory follows the count.
            const TreeResult quarter = CompareCopies(
                "small files, one branch of the tree (memory check)",
                SmallTreeBranch(source, 0), work, options, std::nullopt);
            // Needs the results of both comparisons, so it comes after them; the source may go
            // only once the branch inside it has been copied too.
            PrintMemoryScaling(full, quarter, idle);
            RemoveTree(source);
        }
    } catch (const Stopped&) {
        std::cerr << "\ntree_copy_bench: stopped\n";
        // The shell's convention of 128 plus the signal number, with 2 for SIGINT; a stop by
        // SIGTERM ends with the same status.
        status = 130;
    } catch (const std::exception& failure) {
        std::cerr << "\ntree_copy_bench: " << failure.what() << "\n";
        status = 1;
    }
    // Reached after success, failure and stop alike, because the catch clauses above only set the
    // status. A folder that cannot be removed is reported but leaves the status as it is.
    fs::remove_all(work, error);
    if (error)
        std::cerr << "tree_copy_bench: could not remove " << work.string() << ": "
                  << error.message() << "\n";
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - benchStart).count();
    std::cout << "\nwhole benchmark: " << Fixed(total, 1) << " s\n";
    return status;
}
