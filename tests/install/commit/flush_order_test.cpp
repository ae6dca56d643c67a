// What reaches the disk when, seen from outside: a real install traced by
// strace, the trace replayed against the rules of FlushTrace. POSIX only.

#include <cstdlib>
#include <ostream>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/install/flush_trace.h"
#include "tests/install/test_support.h"

namespace {

using namespace test;

// The calls that change a file or a folder, and those that flush them.
const char kTracedCalls[] =
    "openat,open,creat,write,pwrite64,copy_file_range,ftruncate,fchmod,chmod,fchmodat,"
    "fsync,fdatasync,syncfs,sync,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,"
    "symlink,symlinkat,unlink,unlinkat,rmdir";

struct TracedInstall {
    std::string output;
    std::string trace;
    int status = -1;
};

// Runs the install in its own process under strace, each file system taken
// for `flushKind`. Where `linksRefused` names an error, the same strace
// fails every link call with it, as a file system without hard links does,
// so that each replaced file's old content is kept by a copy (a second
// strace cannot watch a process that one traces already).
TracedInstall TraceInstall(const InstallFixture& f, const char* flushKind, const TempDir& work,
                           const char* linksRefused = nullptr)
{
    const std::string refusal =
        linksRefused ? std::string(" -e inject=link,linkat:error=") + linksRefused : std::string();
    // LeakSanitizer cannot work under ptrace (in the sanitizer build).
    const std::string command = std::string(STRACE_PROGRAM)
        + " -f -y -qq --seccomp-bpf -E ASAN_OPTIONS=detect_leaks=0 -e trace=" + kTracedCalls
        + refusal + " -o " + ShellQuoted(work / "trace") + " " + TRACED_INSTALL_PROGRAM + " " + flushKind
        + " " + ShellQuoted(f.package) + " " + ShellQuoted(f.humwell) + " >"
        + ShellQuoted(work / "output") + " 2>&1";
    TracedInstall traced;
    traced.status = std::system(command.c_str());
    traced.output = ReadFile(work / "output");
    traced.trace = ReadFile(work / "trace");
    return traced;
}

// Enough small new files in new folders that the copy threads take some.
void AddSmallFiles(InstallFixture& f)
{
    for (int i = 0; i < 12; ++i)
        WriteFile(f.package / "Rain" / "many" / ("d" + std::to_string(i % 3)) / (std::to_string(i) + ".wav"),
                  std::string(std::size_t(i + 1) * 100, 'm'));
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int FilesBeneath(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file() && !entry.is_symlink();
    return count;
}

struct FlushCase {
    const char* name;
    const char* flushKind; // as traced_install takes it
    bool reinstall;
    const char* linksRefused; // the error every link call gives; nullptr for none
};

void PrintTo(const FlushCase& c, std::ostream* out) { *out << c.name; }

class FlushOrder : public ::testing::TestWithParam<FlushCase> {};

// The journal before the first change, every file before the commit names
// it, the commit's folder after it, all of it before "Installed".
TEST_P(FlushOrder, EverythingIsOnTheDiskBeforeItCounts)
{
    const FlushCase& c = GetParam();
    InstallFixture f;
    AddSmallFiles(f);
    if (c.reinstall)
        PrepareReinstall(f);
    const TempDir work;
    const TracedInstall traced = TraceInstall(f, c.flushKind, work, c.linksRefused);
    ASSERT_TRUE(WIFEXITED(traced.status) && WEXITSTATUS(traced.status) == 0) << traced.output;
    ASSERT_EQ(traced.output, "Installed\n");
    if (c.linksRefused) {
        // The old contents were kept by copies: a refused link, then the
        // kept copies' flushes and renames, which the rules below check.
        EXPECT_NE(traced.trace.find("(INJECTED)"), std::string::npos) << traced.trace;
    }

    const FlushTrace trace(traced.trace, f.humwell.string());
    for (const std::string& violation : trace.Violations())
        ADD_FAILURE() << violation;
    EXPECT_TRUE(trace.PrintedInstalled());
    if (!c.reinstall)
        EXPECT_EQ(trace.CommitTarget(), (f.humwell / "data" / "descriptor.lst").string());
    else
        EXPECT_FALSE(trace.CommitTarget().empty());

    // An old file kept by a copy is made inside the commit, after the flush
    // before it: the copy is flushed by itself before it takes its kept
    // name (the rules above check that it is on the disk in time).
    const std::string audio = (f.humwell / "audio").string();
    int keptCopies = 0, keptCopiesInAudio = 0;
    for (const std::string& file : trace.FileFlushes()) {
        if (!EndsWith(file, "-copy"))
            continue;
        ++keptCopies;
        keptCopiesInAudio += file.rfind(audio + "/", 0) == 0;
    }
    EXPECT_EQ(keptCopies > 0, c.linksRefused != nullptr) << keptCopies;
    if (std::string(c.flushKind) == "each") {
        // Each new file by its own flush: the new content in place of an
        // old one too, under its temporary name.
        EXPECT_GE(trace.FileFlushesBeneath(audio) - keptCopiesInAudio,
                  FilesBeneath(f.humwell / "audio" / "Rain") - (c.reinstall ? 1 : 0));
    } else {
        // One syncfs for all of them: thousands of small files must not
        // cost thousands of flushes.
        EXPECT_EQ(trace.FileFlushesBeneath(audio) - keptCopiesInAudio, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FlushOrder,
    ::testing::Values(FlushCase{"SyncfsFirstInstall", "file-system", false, nullptr},
                      FlushCase{"SyncfsReinstall", "file-system", true, nullptr},
                      FlushCase{"SyncfsReinstallWithoutLinks", "file-system", true, "EPERM"},
                      FlushCase{"EachFileFirstInstall", "each", false, nullptr},
                      FlushCase{"EachFileReinstall", "each", true, nullptr},
                      FlushCase{"EachFileReinstallWithoutLinks", "each", true, "EPERM"}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return info.param.name; });

} // namespace
