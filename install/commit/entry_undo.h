#pragma once

// The one rule for undoing one entry of an install's commit, as
// install_committed.h is the one rule for whether the install counts as
// done. The staged install's own undo (StagedInstall::Rollback) and the
// mending of a killed install (killed_install_recovery.cpp) both look at
// what the disk holds for the entry, ask this rule, and do what it says, in
// their own words; so a failure undone at once and a kill undone by the
// next install go back the same way.

// What the entry's kept name (`-old-<n>`, temporary_names.h) holds.
enum class KeptName {
    Missing,    // nothing: nothing was kept, or it was put back already
    Proven,     // what the install kept there, provably
    NotProven,  // something the install cannot prove it kept (another program's)
};

// What the entry's final name holds.
enum class FinalName {
    Missing,    // nothing, or nothing the install ever put there
    Own,        // provably what the install made for it
    Unprovable, // its file system proves no identity: maybe the install's, maybe not
    Another,    // something else: the user's old entry, or another program's
};

// What is on the disk for one entry, as the undo finds it.
struct EntryOnDisk {
    KeptName kept = KeptName::Missing;
    FinalName finalName = FinalName::Missing;
    // It replaced an entry (the old one then kept under the kept name).
    bool replaces = false;
    // A new folder that replaces a link: no rename puts the link back over
    // a folder, so the folder goes first.
    bool folderOverLink = false;
};

enum class UndoStep {
    Nothing,                // nothing of the install's is there
    RemoveFinal,            // the install's own new entry goes
    PutBackOver,            // the kept old entry goes back over the final name, one rename
    PutBackIntoFreeName,    // the kept link goes back to its free final name
    RemoveFinalThenPutBack, // the install's folder goes, then the kept link back to its name
    LeaveKept,              // the kept name's entry stays, and what has the final name too
    LeaveFinal,             // what has the final name stays (and what is kept, if anything)
};

// In order, the first that holds decides:
//
// - something the install cannot prove it kept is under the kept name:
//   it stays, and so does what has the final name (LeaveKept);
// - a kept old entry proves itself: it goes back over the final name,
//   whatever that holds (PutBackOver), for a replaced file holds its old or
//   new content at every instant; for a folder over a link, onto the free
//   name (PutBackIntoFreeName), after removing the install's own folder
//   there (RemoveFinalThenPutBack), and not at all over anything else
//   (LeaveFinal), which no rename could replace in one step;
// - nothing is kept and the entry replaced one: nothing is done, since the
//   final name holds the old entry (never kept, or put back) or what took
//   its place meanwhile, maybe the user's own by now (Nothing);
// - the final name holds the install's own new entry: it goes (RemoveFinal);
// - it holds anything else: it stays, and the undo says so (LeaveFinal);
//   nothing: Nothing.
UndoStep UndoOf(const EntryOnDisk& entry);
