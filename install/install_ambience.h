#pragma once

#include <filesystem>

#include <wx/string.h>

#include "install/format/package_description.h"
#include "install/names/problem.h"

class InstallProgress;

struct InstallOutcome {
    enum class Result {
        Installed, // every file in place and the ambience listed
        Refused,   // a check failed before anything was changed
        Failed,    // a step failed; what was done has been undone
        Cancelled, // stopped on request before its commit, or at a file in use in it;
                   // undone as for Failed
    };
    Result result = Result::Failed;
    // For Refused: what is wrong and what to do, for the user (the Problem
    // that refused it, as text: the result says there was one).
    wxString message;
    // Whether Humwell's folder is as it was before: true for Refused, for
    // Failed and Cancelled unless undoing the install left something
    // behind; false for Installed.
    bool humwellUnchanged = true;
};

// What is checked before the first change (the package description, the
// package's three parts and Humwell's folders) but for the names inside the
// audio folder, which take a walk through the whole tree: its time does not
// grow with the package, so the window can check on its GUI thread before
// the install starts, which checks everything again. Returns no problem
// when the install can go ahead, otherwise the message for the user. Logs
// nothing.
Problem QuickCheckInstall(const std::filesystem::path& packageRoot,
                          const std::filesystem::path& installDir,
                          PackageDescription& description);

// Installs the package in `packageRoot` into Humwell's folder `installDir`:
// the data file into data/, the image file into images/, the audio folder
// into audio/, and last the entry in data/descriptor.lst. All or nothing:
// a failed install leaves Humwell's folder as it was. Failures are logged.
//
// One install at a time per Humwell folder: while another holds it, this
// one tells `progress` it waits and asks CancelRequested until it may go
// on (without a receiver it waits until the other ends). Then it checks,
// puts right what a killed install left (logged as a warning), and
// installs. Installed means every file and the list are on the disk.
// `progress` hears how far the copy is, and can cancel it until the commit
// begins: the install is then undone as a failed one, with nothing logged.
// A file of Humwell's that another program holds at the commit is put to
// `progress` (OnFileInUseAtCommit): Retry tries again, Cancel undoes the
// install as Cancelled; no answer fails it.
InstallOutcome InstallAmbience(const std::filesystem::path& packageRoot,
                               const std::filesystem::path& installDir,
                               InstallProgress* progress = nullptr);
