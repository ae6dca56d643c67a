#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

// An advisory lock on a folder that only installers ask for, held until
// the object is destroyed. It is bound to the folder itself, not to its
// name, and the system drops it when the process ends however it ends.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Tries once, without waiting; `acquired` says whether it is held now.
    std::error_code TryAcquire(const std::filesystem::path& folder, bool& acquired);
private:
    std::intptr_t m_handle = -1;
    bool m_held = false;
};
