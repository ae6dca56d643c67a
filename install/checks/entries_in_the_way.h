#pragma once

// Entries of Humwell's folder that the copy could not replace: the install
// would meet them part-way and be undone with a system's error, so they are
// told before any change, naming what is in the way.

#include <filesystem>

#include "install/names/problem.h"

// The first entry of Humwell's audio tree `audioTo` that stands where the
// package's tree `audioFrom` has an entry of another kind: a file where the
// package has a folder, a folder where it has a file or a link. None when
// there is none.
Problem EntryInTheWayOfTree(const std::filesystem::path& audioFrom,
                            const std::filesystem::path& audioTo);
