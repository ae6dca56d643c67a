// Times the whole install of a package, as the window runs it, against the
// system's `cp -r` of the same audio tree and against `cp -r && sync`, on a
// tree of a few large files (and a reinstall of that package over itself)
// and on a tree of many small files, in the same run, and prints the times,
// their ratios and the install's peak memory. `hyperfine` times the `cp -r`
// sides, one run at a time, so that the sides still take turns in each
// round. With --window (the default when there is an X display) the built
// installer's real window takes its turns too, with GTK's accessibility
// bridge and without it, timed from the click on Install to its success
// message. It only reports; it judges nothing by itself.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

#include <wx/init.h>

#include "bench/bench_package.h"
#include "bench/hyperfine_run.h"
#include "bench/relayed_install.h"
#include "bench/sample_trees.h"
#include "bench/timed_child.h"
#include "bench/window_driver.h"

namespace fs = std::filesystem;

namespace {

volatile int g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

struct Options {
    fs::path folder;
    unsigned runs = 5;
    LargeTreeShape large;
    // The targets for many small files are read on files of 4 KiB each; the
    // mixed tree (1 to 64 KiB, eight times the bytes) is shown beside them,
    // since there the disk's work weighs more than the files' count.
    SmallTreeShape small{20000, 4, 10, 4 << 10, 4 << 10};
    SmallTreeShape mixed{20000, 4, 10, 1 << 10, 64 << 10};
    bool runLarge = true;
    bool runSmall = true;
    bool runMixed = true;
    bool hyperfine = true;
    // The install as the library runs it, and through the real window.
    bool library = true;
    bool window = true;
    fs::path installer = BENCH_INSTALLER;
};

void PrintUsage(std::ostream& out)
{
    out << "Usage: install_bench [options]\n"
           "Installs a package whose audio folder is a tree of large files, reinstalls it\n"
           "over itself, then installs one whose audio folder is a tree of small files of\n"
           "4 KiB and one of small files of 1 to 64 KiB, and copies the same trees with\n"
           "`cp -r` and with `cp -r && sync`, taking turns, and prints the medians, the\n"
           "ratios and the install's peak memory for the tree of 4 KiB files and for a\n"
           "quarter of it. hyperfine times the `cp -r` sides.\n"
           "\n"
           "  --dir FOLDER        where the trees are made (default: $TMPDIR, else /tmp)\n"
           "  --runs N            timed runs per side and tree (default 5)\n"
           "  --large-files N     number of large files (default 4)\n"
           "  --large-mib N       total size of the large files in MiB (default 2048)\n"
           "  --small-files N     number of small files in each of the two trees of small\n"
           "                      files (default 20000, at least 4)\n"
           "  --only large|small|mixed\n"
           "                      run one of the three trees (small: 4 KiB files; mixed:\n"
           "                      1 to 64 KiB)\n"
           "  --no-hyperfine      time the `cp -r` sides as the install is timed (fork to\n"
           "                      exit) instead of with hyperfine\n"
           "  --window-only       time only the install through the installer's window\n"
           "                      (against cp -r), not the library's install beside it\n"
           "  --no-window         time only the library's install, not the window's\n"
           "  --installer FILE    the installer whose window is timed (default: the one\n"
           "                      built with this benchmark)\n"
           "  --help              this text\n";
}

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

Options ParseOptions(int argc, char** argv)
{
    Options options;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        options.folder = tmp;
    else
        options.folder = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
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
            options.large.totalBytes = std::uint64_t(ParseNumber(option, value(), 1)) << 20;
        } else if (option == "--small-files") {
            options.small.files = unsigned(ParseNumber(option, value(), 4));
            options.mixed.files = options.small.files;
        } else if (option == "--only") {
            const std::string which = value();
            if (which != "large" && which != "small" && which != "mixed")
                throw std::invalid_argument("--only takes large, small or mixed");
            options.runLarge = which == "large";
            options.runSmall = which == "small";
            options.runMixed = which == "mixed";
        } else if (option == "--no-hyperfine") {
            options.hyperfine = false;
        } else if (option == "--window-only") {
            options.library = false;
            options.window = true;
        } else if (option == "--no-window") {
            options.window = false;
            options.library = true;
        } else if (option == "--installer") {
            options.installer = value();
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    return options;
}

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

std::string KiB(long kib)
{
    return kib < 0 ? std::string("?") : Bytes(double(kib) * 1024);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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

class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped by a signal") {}
};

void CheckStop()
{
    if (g_stop)
        throw Stopped();
}

void RemoveTree(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        throw std::runtime_error("cannot remove " + path.string() + ": " + error.message());
}

// A reinstall is the install of the same package into a Humwell folder that
// has it already: every file is copied beside its old one and replaces it at
// the commit.
// The window sides install through the built installer's window, with
// GTK's accessibility bridge (as on a desktop with a screen reader) and
// without it.
enum class Side { Install, Reinstall, Window, WindowNoBridge, Cp, CpSync };
constexpr int kSideCount = 6;
constexpr Side kWindowSides[] = {Side::Window, Side::WindowNoBridge};

// The sides that take turns on a tree, as the options ask.
std::vector<Side> SidesFor(const Options& options, bool reinstall, bool window)
{
    std::vector<Side> sides;
    if (options.library) {
        sides.push_back(Side::Install);
        if (reinstall)
            sides.push_back(Side::Reinstall);
    }
    if (window && options.window)
        sides.insert(sides.end(), std::begin(kWindowSides), std::end(kWindowSides));
    sides.push_back(Side::Cp);
    sides.push_back(Side::CpSync);
    return sides;
}

bool Has(const std::vector<Side>& sides, Side side)
{
    return std::find(sides.begin(), sides.end(), side) != sides.end();
}

const char* SideName(Side side)
{
    switch (side) {
    case Side::Install: return "install";
    case Side::Reinstall: return "reinstall";
    case Side::Window: return "window";
    case Side::WindowNoBridge: return "window, no AT bridge";
    case Side::Cp: return "cp -r";
    case Side::CpSync: return "cp -r && sync";
    }
    return "?";
}

// Where hyperfine writes its report of the last run; empty when the
// `cp -r` sides are timed like the install.
fs::path g_hyperfineReport;

// The lowest share of the source's pages found in the page cache just
// before a timed run, after warming it.
double g_lowestResidentShare = 1.0;

// The installer's window, its driver started at the first window run, and
// the home folder whose .Humwell names the Humwell folder of the runs.
std::unique_ptr<WindowDriver> g_window;
fs::path g_windowHome;

ChildRun RunWindow(bool bridge, const fs::path& package)
{
    if (!g_window)
        throw std::runtime_error("the window's driver is not running");
    const WindowDriver::Run timed =
        g_window->Install(bridge, package / "AmbienceInstaller", g_windowHome, g_windowHome);
    ChildRun run;
    run.succeeded = true;
    run.seconds = run.resultSeconds = timed.seconds;
    run.maxRssKiB = timed.maxRssKiB;
    run.accessibilityEvents = timed.accessibilityEvents;
    return run;
}

// The cp -r sides, timed by hyperfine unless `byFork` (the untimed round,
// which also gives cp's peak memory) or hyperfine is not used.
ChildRun RunCopy(const std::vector<std::string>& command, bool byFork)
{
    if (byFork || g_hyperfineReport.empty())
        return RunCommandInChild(command);
    return RunWithHyperfine(command, g_hyperfineReport);
}

ChildRun RunOnce(Side side, const fs::path& package, const fs::path& humwell,
                 bool untimed = false)
{
    const fs::path source = PackageAudio(package);
    // The dirty pages of the run before are written out now, not during
    // this one, and the source is read once, in case memory reclaim has
    // dropped some of it since.
    ::sync();
    ReadWholeTree(source);
    g_lowestResidentShare = std::min(g_lowestResidentShare, ResidentShare(source));
    CheckStop();
    // The Humwell folder of the run before is replaced only now, right
    // before this one starts: memory that stays free for a few seconds may
    // be handed back to the host of a virtual machine, and the first touch
    // of such memory costs so much that a run that happened to get it would
    // take twice as long.
    RemoveTree(humwell);
    MakeHumwellFolder(humwell);
    if (side == Side::Reinstall) {
        const ChildRun first =
            RunFunctionInChild([&](const std::function<void()>& shown) {
                return InstallAsTheWindowDoes(package, humwell, shown);
            });
        if (!first.succeeded)
            throw std::runtime_error("the first install before a reinstall failed");
        ReadWholeTree(source);
    }
    // The removal's own writes (and the discards of the freed blocks, on a
    // file system mounted with them) go to the disk now, not in the run.
    ::sync();
    const std::string from = source.string(), to = InstalledAudio(humwell).string();
    ChildRun run;
    switch (side) {
    case Side::Install:
    case Side::Reinstall:
        run = RunFunctionInChild([&](const std::function<void()>& shown) {
            return InstallAsTheWindowDoes(package, humwell, shown);
        });
        break;
    case Side::Window:
    case Side::WindowNoBridge:
        run = RunWindow(side == Side::Window, package);
        break;
    case Side::Cp:
        run = RunCopy({"cp", "-r", from, to}, untimed);
        break;
    case Side::CpSync:
        run = RunCopy({"sh", "-c", "cp -r -- \"$1\" \"$2\" && sync", "sh", from, to}, untimed);
        break;
    }
    CheckStop();
    if (!run.succeeded)
        throw std::runtime_error(std::string(SideName(side)) + " failed"
                                 + (run.problem.empty() ? "" : ": " + run.problem));
    return run;
}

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

struct SideFigures {
    // `seconds`: what the user waits for, until told the outcome (for the
    // install, as soon as it is in place and on the disk); `ended`: until
    // the process ended, the tidying up after the install included (for the
    // window, which ends once its message is answered, the same).
    std::vector<double> seconds, ended, user, system, maxRss, growth, events;
    // Per round: this side's time / cp -r, / (cp -r && sync), and for the
    // window / the library's install in the same round (the window's share).
    std::vector<double> toCp, toCpSync, toInstall;
    void Add(const ChildRun& run)
    {
        seconds.push_back(run.resultSeconds >= 0 ? run.resultSeconds : run.seconds);
        ended.push_back(run.seconds);
        user.push_back(run.userSeconds);
        system.push_back(run.systemSeconds);
        if (run.maxRssKiB > 0)
            maxRss.push_back(double(run.maxRssKiB));
        if (run.rssBeforeKiB >= 0 && run.hwmAfterKiB >= 0)
            growth.push_back(double(run.hwmAfterKiB - run.rssBeforeKiB));
        if (run.accessibilityEvents >= 0)
            events.push_back(double(run.accessibilityEvents));
    }
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
};

struct TreeResult {
    std::string name;
    std::uint64_t files = 0;
    SideFigures sides[kSideCount];
    long cpMaxRssKiB = -1; // from the untimed round
    SideFigures& Of(Side side) { return sides[int(side)]; }
    const SideFigures& Of(Side side) const { return sides[int(side)]; }
};

// What the benchmark aims at for one tree; a ratio without one is only shown.
struct Targets {
    std::optional<double> cp, cpSync, reinstallCpSync;
    std::optional<double> windowCp, windowCpSync, windowShare;
};

std::string Target(double ratio, std::optional<double> target)
{
    if (!target)
        return "";
    return "   (target: at most " + Fixed(*target, 2) + ": "
        + (ratio <= *target ? "within" : "ABOVE") + " target)";
}

std::string MedianSeconds(const SideFigures& side)
{
    return Fixed(Median(side.seconds), 3) + " s";
}

// The install's sides: until the user is told, and until the process ended.
std::string MedianInstallSeconds(const SideFigures& side)
{
    return MedianSeconds(side) + " (process ended " + Fixed(Median(side.ended), 3) + " s)";
}

// One "median ratio" line, its label padded so that the figures line up.
void PrintRatio(const std::string& label, const std::vector<double>& ratios,
                std::optional<double> target)
{
    const double ratio = Median(ratios);
    std::cout << "  median ratio " << label
              << std::string(label.size() < 56 ? 56 - label.size() : 1, ' ') << Fixed(ratio, 3)
              << Target(ratio, target) << "\n";
}

// Runs the sides on the package's tree: one untimed round first (it also
// checks what each side made), then `runs` timed rounds, the side that goes
// first taking turns.
TreeResult CompareSides(const std::string& name, const fs::path& package, const fs::path& work,
                        const Options& options, const std::vector<Side>& sides,
                        const Targets& targets)
{
    TreeResult result;
    result.name = name;
    g_lowestResidentShare = 1.0;
    const fs::path source = PackageAudio(package);
    const TreeSize size = MeasureTree(source);
    result.files = size.files;
    std::cout << "\n== " << name << ": " << size.files << " files in " << size.folders
              << " folders, " << Bytes(double(size.bytes)) << " ==\n";
    const fs::path humwell = work / "humwell";

    for (Side side : sides) {
        const ChildRun run = RunOnce(side, package, humwell, true);
        if (side == Side::Cp)
            result.cpMaxRssKiB = run.maxRssKiB;
        CheckSameTree(source, InstalledAudio(humwell), SideName(side));
    }
    std::cout << "  untimed warm-up round done; every side's copy matches the source\n";

    const bool library = Has(sides, Side::Install);
    const bool reinstalls = Has(sides, Side::Reinstall);
    const std::size_t count = sides.size();
    for (unsigned i = 0; i < options.runs; ++i) {
        double seconds[kSideCount] = {}; // what the user waits for
        std::cout << "  run " << i + 1 << ":";
        for (std::size_t k = 0; k < count; ++k) {
            const Side side = sides[(i + k) % count];
            const ChildRun run = RunOnce(side, package, humwell);
            result.Of(side).Add(run);
            seconds[int(side)] = result.Of(side).seconds.back();
            std::cout << (k ? ", " : " ") << SideName(side) << " "
                      << Fixed(result.Of(side).seconds.back(), 3) << " s";
            if (run.accessibilityEvents < 0)
                std::cout << " (CPU " << Fixed(run.userSeconds + run.systemSeconds, 3) << ")";
        }
        const double cp = seconds[int(Side::Cp)], cpSync = seconds[int(Side::CpSync)];
        const char* separator = ";";
        for (Side side : sides) {
            if (side == Side::Cp || side == Side::CpSync)
                continue;
            SideFigures& figures = result.Of(side);
            const double time = seconds[int(side)];
            figures.toCp.push_back(time / cp);
            figures.toCpSync.push_back(time / cpSync);
            const std::string who = side == Side::Install ? "install" : SideName(side);
            std::cout << separator << " ";
            separator = ",";
            if (side != Side::Reinstall)
                std::cout << who << "/cp " << Fixed(figures.toCp.back(), 3) << ", ";
            std::cout << who << "/(cp+sync) " << Fixed(figures.toCpSync.back(), 3);
            if (library && (side == Side::Window || side == Side::WindowNoBridge)) {
                figures.toInstall.push_back(time / seconds[int(Side::Install)]);
                std::cout << ", " << who << "/install " << Fixed(figures.toInstall.back(), 3);
            }
        }
        std::cout << "\n";
    }
    RemoveTree(humwell);

    std::cout << "  median time:         ";
    for (Side side : sides) {
        const SideFigures& figures = result.Of(side);
        std::cout << "  " << SideName(side) << " "
                  << (side == Side::Install || side == Side::Reinstall
                          ? MedianInstallSeconds(figures)
                          : MedianSeconds(figures));
    }
    std::cout << "\n";
    if (library) {
        PrintRatio("install / cp -r:", result.Of(Side::Install).toCp, targets.cp);
        PrintRatio("install / (cp -r && sync):", result.Of(Side::Install).toCpSync,
                   targets.cpSync);
    }
    if (reinstalls)
        PrintRatio("reinstall / (cp -r && sync):", result.Of(Side::Reinstall).toCpSync,
                   targets.reinstallCpSync);
    for (Side side : kWindowSides) {
        if (!Has(sides, side))
            continue;
        const SideFigures& figures = result.Of(side);
        const std::string who = SideName(side);
        PrintRatio(who + " / cp -r:", figures.toCp, targets.windowCp);
        PrintRatio(who + " / (cp -r && sync):", figures.toCpSync, targets.windowCpSync);
        if (library)
            PrintRatio(who + " / install (its share):", figures.toInstall, targets.windowShare);
    }
    const SideFigures& cpFigures = result.Of(Side::Cp);
    if (library) {
        const SideFigures& install = result.Of(Side::Install);
        std::cout << "  best time:            install " << Fixed(install.Best(), 3)
                  << " s   cp -r " << Fixed(cpFigures.Best(), 3) << " s   cp -r && sync "
                  << Fixed(result.Of(Side::CpSync).Best(), 3) << " s   ratios of the best "
                  << Fixed(install.Best() / cpFigures.Best(), 3) << " and "
                  << Fixed(install.Best() / result.Of(Side::CpSync).Best(), 3)
                  << " (a run can only be slowed down by what else happens)\n"
                  << "  median CPU time:      install user " << Fixed(Median(install.user), 3)
                  << " s, system " << Fixed(Median(install.system), 3) << " s   cp -r user "
                  << Fixed(Median(cpFigures.user), 3) << " s, system "
                  << Fixed(Median(cpFigures.system), 3) << " s\n"
                  << "  peak memory (median): install " << KiB(long(Median(install.maxRss)))
                  << " ru_maxrss, of which " << KiB(long(Median(install.growth)))
                  << " added during the install   cp -r " << KiB(result.cpMaxRssKiB)
                  << " ru_maxrss (untimed round)\n";
    }
    for (Side side : kWindowSides) {
        if (!Has(sides, side))
            continue;
        const SideFigures& figures = result.Of(side);
        std::cout << "  " << SideName(side) << ": best " << Fixed(figures.Best(), 3)
                  << " s, peak memory (median) " << KiB(long(Median(figures.maxRss)))
                  << " ru_maxrss of the installer, accessibility events a screen reader heard"
                  << " (median) " << Fixed(Median(figures.events), 0) << "\n";
    }
    std::cout << "  source pages in the page cache before each run: at least "
              << Fixed(100 * g_lowestResidentShare, 1) << "%\n";
    return result;
}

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
// (source and one copy), plus a margin, must fit; the large one three times,
// since a reinstall copies it beside the install before.
bool EnoughSpace(const fs::path& folder, const Options& options)
{
    std::uint64_t needBytes = 0, needInodes = 0;
    if (options.runLarge) {
        const TreeSize large = EstimatedFootprint(options.large);
        needBytes = std::max(needBytes, 3 * large.bytes);
        needInodes = std::max(needInodes, 2 * (large.files + large.folders));
    }
    for (const auto& [run, shape] : {std::pair{options.runSmall, options.small},
                                     std::pair{options.runMixed, options.mixed}}) {
        if (!run)
            continue;
        const TreeSize small = EstimatedFootprint(shape);
        needBytes = std::max(needBytes, 2 * small.bytes);
        needInodes = std::max(needInodes, 2 * (small.files + small.folders));
    }
    needBytes += needBytes / 20 + (std::uint64_t(256) << 20);
    needInodes += needInodes / 20 + 100;
    std::uint64_t freeInodes = 0;
    const std::uint64_t freeBytes = FreeBytes(folder, freeInodes);
    std::cout << "free space in " << folder.string() << ": " << Bytes(double(freeBytes))
              << " (needed: about " << Bytes(double(needBytes)) << ")\n";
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

void PrintMemoryScaling(const TreeResult& full, const TreeResult& quarter, const ChildRun& idle)
{
    const double extraFiles = double(full.files) - double(quarter.files);
    auto perExtraFile = [extraFiles](double fullKiB, double quarterKiB) {
        return Fixed(extraFiles > 0 ? (fullKiB - quarterKiB) * 1024 / extraFiles : 0, 0);
    };
    std::cout << "\n== peak memory against the number of files ==\n";
    const SideFigures& fullInstall = full.Of(Side::Install);
    const SideFigures& quarterInstall = quarter.Of(Side::Install);
    if (!fullInstall.seconds.empty()) {
        const double fullGrowth = Median(fullInstall.growth);
        const double quarterGrowth = Median(quarterInstall.growth);
        std::cout << "  forked child doing nothing:   ru_maxrss " << KiB(idle.maxRssKiB)
                  << ", added " << KiB(idle.hwmAfterKiB - idle.rssBeforeKiB) << "\n"
                  << "  install, " << quarter.files << " files: ru_maxrss "
                  << KiB(long(Median(quarterInstall.maxRss))) << ", added during the install "
                  << KiB(long(quarterGrowth)) << "\n"
                  << "  install, " << full.files << " files: ru_maxrss "
                  << KiB(long(Median(fullInstall.maxRss))) << ", added during the install "
                  << KiB(long(fullGrowth)) << "\n"
                  << "  growth per extra file: " << perExtraFile(fullGrowth, quarterGrowth)
                  << " bytes   (target: peak memory does not grow with the number of files,"
                  << " i.e. about 0)\n";
    }
    for (Side side : kWindowSides) {
        const double fullRss = Median(full.Of(side).maxRss);
        const double quarterRss = Median(quarter.Of(side).maxRss);
        if (full.Of(side).maxRss.empty())
            continue;
        std::cout << "  " << SideName(side) << ": the installer's ru_maxrss "
                  << KiB(long(quarterRss)) << " for " << quarter.files << " files, "
                  << KiB(long(fullRss)) << " for " << full.files << " files; growth per extra"
                  << " file: " << perExtraFile(fullRss, quarterRss) << " bytes\n";
    }
    std::cout << "  cp -r, " << quarter.files << " files: ru_maxrss " << KiB(quarter.cpMaxRssKiB)
              << "; " << full.files << " files: ru_maxrss " << KiB(full.cpMaxRssKiB) << "\n";
}

// The built installer goes into the package folder, where a package has it.
void PlaceInstaller(const fs::path& package, const Options& options)
{
    if (options.window)
        fs::copy_file(options.installer, package / "AmbienceInstaller",
                      fs::copy_options::overwrite_existing);
}

// Moves a folder to a new name and back again at the end of the scope.
class MovedFolder {
public:
    MovedFolder(fs::path from, fs::path to) : m_from(std::move(from)), m_to(std::move(to))
    {
        fs::rename(m_from, m_to);
    }
    ~MovedFolder()
    {
        std::error_code error;
        fs::rename(m_to, m_from, error);
    }
    MovedFolder(const MovedFolder&) = delete;
    MovedFolder& operator=(const MovedFolder&) = delete;
private:
    fs::path m_from, m_to;
};

// A package at `root` whose audio folder is a tree of `shape`, on the disk.
fs::path MakeSmallPackage(const fs::path& root, const SmallTreeShape& shape)
{
    MakePackageFiles(root);
    std::cout << "\nmaking " << shape.files << " small files of " << Bytes(shape.minBytes);
    if (shape.maxBytes != shape.minBytes)
        std::cout << " to " << Bytes(shape.maxBytes);
    std::cout << " ..." << std::flush;
    MakeSmallTree(PackageAudio(root), shape, g_stop);
    CheckStop();
    ::sync();
    std::cout << " done\n";
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "install_bench: " << error.what() << "\n";
        PrintUsage(std::cerr);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::cerr << "install_bench: the toolkit could not be initialised\n";
        return 1;
    }
    const auto benchStart = std::chrono::steady_clock::now();

    std::error_code error;
    if (!fs::is_directory(options.folder, error)) {
        std::cerr << "install_bench: " << options.folder.string() << " is not a folder\n";
        return 2;
    }
    if (options.hyperfine && !HyperfineFound()) {
        std::cerr << "install_bench: hyperfine is not on PATH (scripts/bench installs it);"
                     " the cp -r sides are timed like the install\n";
        options.hyperfine = false;
    }
    if (options.window) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            std::cerr << "install_bench: the window's side needs an X display; scripts/bench runs"
                         " it under Xvfb (or give --no-window)\n";
            return 2;
        }
        if (!fs::is_regular_file(options.installer, error)) {
            std::cerr << "install_bench: no installer at " << options.installer.string() << "\n";
            return 2;
        }
    }
    std::cout << "Install benchmark: the whole install as the window runs it (InstallAmbience on"
                 " a thread of its own, its progress through the window's InstallProgressRelay"
                 " to a thread that handles the relay's events as the GUI thread does) against"
                 " `cp -r` of the same audio tree and against `cp -r && sync`\n"
              << "cp: " << FirstLineOf("cp --version 2>/dev/null") << "\n";
    if (options.hyperfine)
        std::cout << FirstLineOf("hyperfine --version 2>/dev/null") << "\n";
    if (!EnoughSpace(options.folder, options))
        return 3;

    std::string pattern = (options.folder / "install-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "install_bench: cannot make a folder in " << options.folder.string()
                  << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const fs::path work = pattern;
    if (options.hyperfine)
        g_hyperfineReport = work / "hyperfine.json";
    g_windowHome = work / "home";

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::cout
        << "work folder: " << work.string() << "\n"
        << "method: " << options.runs << " timed rounds per tree after one untimed warm-up"
           " round; in each round every side runs once and the side that goes first takes"
           " turns; each run goes into a fresh Humwell folder.\n"
        << "timing: every side runs as a child process. install and reinstall: a forked child"
           " that runs the install as the window does (checks, byte count, copy, list and"
           " every flush are timed), wall clock from fork to the moment the window would"
           " tell the user the outcome, which for a successful install is as soon as it is"
           " in place and on the disk (\"process ended\": until the child's exit, the removal"
           " of what a reinstall replaced included). cp -r and cp -r && sync: "
        << (options.hyperfine ? "one run of `hyperfine --shell=none --runs 1` per turn, its"
                                " wall time (spawn to exit) from its JSON report"
                              : "fork and exec, timed as the install")
        << ". A reinstall installs the package into a Humwell folder that has it already"
           " (installed just before, outside the timing).\n"
        << "page cache: every side copies from a warm cache: before each timed run, outside"
           " the timing, `sync` writes out the dirty pages of the run before (so that no run"
           " pays for them), the source is read once (memory reclaim may have dropped some"
           " of it since), the run before is removed and `sync` runs again; caches are never"
           " dropped.\n"
        << "memory: ru_maxrss of the child from wait4 (peak resident set of that process);"
           " for the install also VmHWM after it minus VmRSS before it, both read from"
           " /proc/self/status in the child. cp's ru_maxrss comes from the untimed round"
           " (fork and exec; it includes the few pages of the forked benchmark that exec"
           " carries over, see the `true` line).\n";
    if (options.window)
        std::cout << "window: the built installer, started from the package folder with a home"
                     " folder whose .Humwell names the Humwell folder, on the X display "
                  << std::getenv("DISPLAY")
                  << "; its Install button clicked through XTest, timed from the click to the"
                     " mapping of its success message's window, which X tells (MapNotify on"
                     " the root window), so that the installer is asked nothing meanwhile."
                     " \"window\": GTK's accessibility bridge loaded, with a stand-in for a"
                     " screen reader on the accessibility bus that listens to name, text,"
                     " value, state and window events and reads the name of each one's widget;"
                     " \"window, no AT bridge\": NO_AT_BRIDGE=1. Its share is window / install"
                     " of the same round. Memory: the installer's ru_maxrss.\n";

    int status = 0;
    try {
        const ChildRun idle = RunFunctionInChild([](const std::function<void()>&) { return true; });
        const ChildRun trueRun = RunCommandInChild({"true"});
        std::cout << "spawn floor: forked child doing nothing ru_maxrss " << KiB(idle.maxRssKiB)
                  << "; fork+exec of `true` ru_maxrss " << KiB(trueRun.maxRssKiB) << "\n";
        if (options.window) {
            fs::create_directories(g_windowHome);
            std::ofstream(g_windowHome / ".Humwell")
                << "[General]\nInstallDir=" << (work / "humwell").string() << "\n";
            g_window = std::make_unique<WindowDriver>(BENCH_WINDOW_DRIVER, work / "window.log");
        }

        if (options.runLarge) {
            const fs::path package = work / "large";
            MakePackageFiles(package);
            PlaceInstaller(package, options);
            std::cout << "\nmaking " << options.large.files << " large files, "
                      << Bytes(double(options.large.totalBytes)) << " in all ..." << std::flush;
            MakeLargeTree(PackageAudio(package), options.large, g_stop);
            CheckStop();
            ::sync();
            std::cout << " done\n";
            CompareSides("large files", package, work, options, SidesFor(options, true, true),
                         Targets{std::nullopt, 0.85, 1.00, std::nullopt, std::nullopt,
                                 std::nullopt});
            RemoveTree(package);
            ::sync();
        }
        if (options.runSmall) {
            const fs::path package = MakeSmallPackage(work / "small", options.small);
            PlaceInstaller(package, options);
            const TreeResult full =
                CompareSides("small files of 4 KiB", package, work, options,
                             SidesFor(options, false, true),
                             Targets{1.00, 0.80, std::nullopt, 1.00, 0.80, 1.05});
            // One branch of the tree alone: the same shape with a quarter of the
            // files (for four branches), to see whether memory follows the count.
            const fs::path quarterPackage = work / "small-branch";
            MakePackageFiles(quarterPackage);
            PlaceInstaller(quarterPackage, options);
            TreeResult quarter;
            {
                const MovedFolder branch(SmallTreeBranch(PackageAudio(package), 0),
                                         PackageAudio(quarterPackage));
                quarter = CompareSides("small files, one branch of the tree (memory check)",
                                       quarterPackage, work, options,
                                       SidesFor(options, false, true), Targets{});
            }
            PrintMemoryScaling(full, quarter, idle);
            RemoveTree(quarterPackage);
            RemoveTree(package);
            ::sync();
        }
        // The window is timed on the two trees its targets are read on.
        if (options.runMixed && options.library) {
            const fs::path package = MakeSmallPackage(work / "mixed", options.mixed);
            CompareSides("small files of 1 to 64 KiB (shown beside the targets, which are read"
                         " on the files of 4 KiB)",
                         package, work, options, SidesFor(options, false, false), Targets{});
            RemoveTree(package);
        }
    } catch (const Stopped&) {
        std::cerr << "\ninstall_bench: stopped\n";
        status = 130;
    } catch (const std::exception& failure) {
        std::cerr << "\ninstall_bench: " << failure.what() << "\n";
        status = 1;
    }
    g_window.reset();
    fs::remove_all(work, error);
    if (error)
        std::cerr << "install_bench: could not remove " << work.string() << ": "
                  << error.message() << "\n";
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - benchStart).count();
    std::cout << "\nwhole benchmark: " << Fixed(total, 1) << " s\n";
    return status;
}
