#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

// An advisory lock on a folder that only installers ask for, held until
// the object is destroyed. It is bound to the folder itself, not to its
// name, and the system drops it when the process ends however it ends.
//
// On Windows it is a named mutex, which no other user's process can hold:
// made with a security descriptor that lets in only this user, the
// administrators and the system, and, where it exists already, taken only
// when one of those owns it; else TryAcquire fails with
// FileIoError::LockOfAnotherUser (file_io_error.h) instead of waiting for a
// lock that may never be let go.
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

#ifdef _WIN32
// The mutex's name for `folder`, the same in every version of the installer
// so that they take turns: from the volume's serial number and the folder's
// file id.
std::error_code FolderLockName(const std::filesystem::path& folder, std::wstring& name);
#endif
