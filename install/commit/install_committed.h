#pragma once

#include <functional>

#include "install/commit/install_journal.h"

// The one rule for whether an install counts as done, that is whether a
// kill or a failure from here on is to be finished forward rather than
// undone. The staged install asks it of what its own journal recorded
// before it undoes a failed commit, and the mending of a killed install of
// what the killed one's journal says; both go the way it says.
//
// In order, the first that holds decides:
//
// - undoing was recorded: not done. The undo of a commit that failed past
//   its commit point records it, and so does a mending that undoes; a
//   commit record before it can only be one whose flush failed, which the
//   install then undid;
// - the commit was recorded: done;
// - the commit point has its new content under its final name
//   (`commitPointInPlace`, given the commit point's entry number): done.
//   Its rename is the commit's last, so every other entry is in place and
//   on the disk by then;
// - otherwise, and where the install has no commit point: not done.
//
// The commit point is the one the journal names (JournalContents, which
// also says how a journal of an earlier version names it).
bool InstallCommitted(const JournalContents& journal,
                      const std::function<bool(unsigned commitPoint)>& commitPointInPlace);
