#pragma once

#include <filesystem>

// Puts right what an install that was killed (or lost its power) left in
// Humwell's folder `installDir`, as its journal tells, so that the folder
// is exactly as a finished install or no install would have left it:
//
// - before its commit: every replaced file gets its old content back (one
//   atomic rename of the kept old version), everything it made is removed;
// - after its commit (the ambience is listed and on the disk): the kept
//   old versions are removed.
//
// Either way its other temporary names go, and at last the journal. Every
// step can be done again, so a recovery that is killed itself is finished
// by the next one. Logs a warning with what was mended. Call it holding
// the install lock. Returns false (logged) when something could not be
// put right; the journal then stays for the next try.
bool MendKilledInstall(const std::filesystem::path& installDir);
