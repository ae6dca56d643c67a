#pragma once

#include <filesystem>

#include "install/names/problem.h"

// Puts right what an install that was killed (or lost its power) left in
// Humwell's folder `installDir`, as its journal tells, so that the folder
// is exactly as a finished install or no install would have left it:
//
// - killed before its list's new content was in place: every replaced file
//   gets its old content back (one atomic rename of the kept old version),
//   and every entry it put in place under its final name is removed;
// - killed after it: the install is finished, its kept old versions go.
//
// Either way its other temporary names go (found by looking through the
// folders the journal names, so also where the end of the journal was
// lost), and at last the journal. An entry under a final name is removed
// only when its identity is the one the journal recorded for it, and no
// name is reached through a link below Humwell's top folders: what cannot
// be proved the install's own is left alone, and logged. Every step can be
// done again, so a recovery that is killed itself is finished by the next
// one. Logs a warning with what was mended. Call it holding the install
// lock.
enum class MendOutcome {
    Mended,     // nothing was left, or it has been put right
    Failed,     // something could not be put right (logged); the journal stays
    Untrusted,  // the journal is not one to act on (or, root's, not one this user may
                // take up): nothing was changed
};
struct MendResult {
    MendOutcome outcome = MendOutcome::Mended;
    // For Untrusted: the message for the user, naming the journal.
    Problem refusal;
};
MendResult MendKilledInstall(const std::filesystem::path& installDir);
