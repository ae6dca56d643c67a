#pragma once

#include <filesystem>

// Puts right what an install that was killed (or lost its power) left in
// Humwell's folder `installDir`, as its journal tells, so that the folder
// is exactly as a finished install or no install would have left it:
//
// - killed before its last replacement (the list) was in place: every
//   replaced file gets its old content back (one atomic rename of the kept
//   old version), everything it made is removed;
// - killed after it: the install is finished, its kept old versions go.
//
// Either way its other temporary names go, and at last the journal. Every
// step can be done again, so a recovery that is killed itself is finished
// by the next one. Logs a warning with what was mended. Call it holding
// the install lock. Returns false (logged) when something could not be
// put right; the journal then stays for the next try.
bool MendKilledInstall(const std::filesystem::path& installDir);
