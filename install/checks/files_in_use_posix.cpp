#include "install/checks/files_in_use.h"

// POSIX locks are advisory: no other process's open file keeps a rename
// from replacing it.
FileHolder HolderOf(const std::filesystem::path&)
{
    return {};
}
