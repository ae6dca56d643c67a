// One install, for a test to watch from outside (with strace): installs the
// package in argv[2] into the Humwell folder in argv[3], with every file
// system taken for the flush kind in argv[1] ("file-system" or "each"), and
// prints the outcome. The writes started ahead of the commit (writeback_ahead.h)
// are left out, so that only the flushes the install relies on are seen.
// The outcome's message, where it has one, goes to the standard error first.
#include <cstdio>
#include <cstring>

#include <wx/init.h>
#include <wx/log.h>

#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/install_ambience.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s file-system|each PACKAGE HUMWELL\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    wxLog::SetActiveTarget(new wxLogStderr);
    // Only the flushes the install relies on: none in the background.
    WritebackAhead::DisableForTests(true);
    FlushPlan::SetKindForTests(std::strcmp(argv[1], "each") == 0 ? FlushKind::EachFileAndFolder
                                                                 : FlushKind::WholeFileSystem);
    const InstallOutcome outcome = InstallAmbience(argv[2], argv[3]);
    // What the user would read, before the outcome's line, which stays last.
    if (!outcome.message.empty())
        std::fprintf(stderr, "%s\n", static_cast<const char*>(outcome.message.utf8_str()));
    std::fflush(stderr);
    const char* result = outcome.result == InstallOutcome::Result::Installed ? "Installed"
        : outcome.result == InstallOutcome::Result::Cancelled              ? "Cancelled"
        : outcome.result == InstallOutcome::Result::Refused                ? "Refused"
                                                                           : "Failed";
    std::printf("%s\n", result);
    std::fflush(stdout);
    return 0;
}
