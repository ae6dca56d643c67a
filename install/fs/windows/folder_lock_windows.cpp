// FolderLock (folder_lock.h) on Windows: a named mutex that only this user,
// the administrators and the system may hold.
#include "install/fs/folder_lock.h"

#include "install/fs/file_io_error.h"
#include "install/fs/held_folder.h"
#include "install/fs/windows/trusted_accounts_windows.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE HandleOf(const HeldFolderPtr& folder)
{
    return reinterpret_cast<HANDLE>(folder->Handle());
}

} // namespace

// A named kernel mutex stands for the lock: a folder cannot be locked with
// LockFileEx (only a regular file can, and a lock file would be a new file
// in Humwell's folder, left behind by a killed installer). The mutex is
// named after the folder's identity (volume serial number and file index),
// so that every name of the folder (letter case, short names, links) meets
// the same mutex, and "Global\" makes it one for every session. When its
// holder is killed the system marks it abandoned and hands it on, which
// counts as acquired: the next install then mends what the killed one
// left. A mutex is owned by a thread; it is acquired and released by the
// one that runs the install.
namespace {

// Who may open the lock at all: this user, the administrators and the
// system, each with every right; no one else, not even to wait on it, so
// that another user's process cannot take it and keep every install
// waiting. "P": nothing is inherited into it.
std::error_code LockSecurity(const std::vector<BYTE>& user,
                             std::unique_ptr<void, decltype(&::LocalFree)>& descriptor)
{
    LPWSTR userText = nullptr;
    if (!::ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &userText))
        return LastError();
    const std::wstring sddl =
        std::wstring(L"D:P(A;;GA;;;") + userText + L")(A;;GA;;;BA)(A;;GA;;;SY)";
    ::LocalFree(userText);
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &made, nullptr))
        return LastError();
    descriptor.reset(made);
    return {};
}

// Whether a lock that existed already was made by one this installer can
// trust to let it go: this user (in another installer, elevated or not),
// this process's own default owner, the administrators (an elevated
// process's default owner) or the system. An owner is what its maker's
// token allowed: no one can make another user the owner without the right
// to restore files. Windows gives every kernel object an owner; one with
// none is wine's, which keeps no owners (and checks no access).
std::error_code CheckLockOwner(HANDLE mutex, const std::vector<BYTE>& user)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS)
        return {static_cast<int>(result), std::system_category()};
    const std::unique_ptr<void, decltype(&::LocalFree)> freed(descriptor, &::LocalFree);
    if (!owner)
        return {};
    std::vector<BYTE> ours = trusted_accounts::TokenSid(TokenOwner);
    if (ours.empty())
        return LastError();
    const bool trusted = trusted_accounts::IsTrusted(owner, const_cast<BYTE*>(user.data()))
        || ::EqualSid(owner, ours.data());
    return trusted ? std::error_code() : make_error_code(FileIoError::LockOfAnotherUser);
}

// The lock named `name`, made with LockSecurity or opened if it exists and
// CheckLockOwner trusts it.
std::error_code OpenLock(const wchar_t* name, HANDLE& mutex)
{
    const std::vector<BYTE> user = trusted_accounts::TokenSid(TokenUser);
    if (user.empty())
        return LastError();
    std::unique_ptr<void, decltype(&::LocalFree)> descriptor(nullptr, &::LocalFree);
    if (const std::error_code error = LockSecurity(user, descriptor))
        return error;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    mutex = ::CreateMutexW(&attributes, FALSE, name);
    const DWORD created = ::GetLastError();
    if (!mutex) {
        // One that exists already and lets this user in for nothing is
        // another user's (ours admit us): it may be held for ever.
        return created == ERROR_ACCESS_DENIED ? make_error_code(FileIoError::LockOfAnotherUser)
                                              : std::error_code(static_cast<int>(created),
                                                                std::system_category());
    }
    if (created != ERROR_ALREADY_EXISTS)
        return {};
    // Its security is its maker's, whatever ours says: one that another
    // user made open to all would let us wait for ever too.
    if (const std::error_code untrusted = CheckLockOwner(mutex, user)) {
        ::CloseHandle(mutex);
        mutex = nullptr;
        return untrusted;
    }
    return {};
}

} // namespace

FolderLock::~FolderLock()
{
    if (m_handle != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
        if (m_held)
            ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
}

std::error_code FolderLockName(const std::filesystem::path& folder, std::wstring& name)
{
    // Named by the folder itself: Humwell's data folder as the install
    // holds it (humwell_tops.h).
    std::error_code error;
    const HeldFolderPtr held = HeldFolder::OpenTop(folder, error);
    if (!held)
        return error;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(HandleOf(held), &info))
        return LastError();
    wchar_t made[96];
    std::swprintf(made, sizeof made / sizeof made[0], L"Global\\HumwellInstall-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    name = made;
    return {};
}

std::error_code FolderLock::TryAcquire(const std::filesystem::path& folder, bool& acquired)
{
    acquired = m_held;
    if (m_held)
        return {};
    if (m_handle == -1) {
        std::wstring name;
        if (const std::error_code unnamed = FolderLockName(folder, name))
            return unnamed;
        HANDLE mutex = nullptr;
        if (const std::error_code notOpened = OpenLock(name.c_str(), mutex))
            return notOpened;
        m_handle = reinterpret_cast<std::intptr_t>(mutex);
    }
    switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        m_held = acquired = true;
        return {};
    case WAIT_TIMEOUT:
        return {};
    default:
        return LastError();
    }
}
