/*
 * Reads who owns an open file or folder and whether accounts outside the trusted ones may change
 * it, and can narrow its access list to a fixed set of accounts. AuthorAt opens an entry by name
 * relative to an open folder and hands the handle to AuthorOfOpen, which fills the EntryAuthor
 * from the owner and DACL. KeepToItsAuthor is the writing side and works on a handle the caller
 * already holds. Both sides take the current user's SID from the process's token helper.
 */
#include "install/fs/entry_author.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "install/fs/windows/nt_file_windows.h"
#include "install/fs/windows/trusted_accounts_windows.h"

// What only a real Windows shows: wine keeps no access lists of its own
// for files it did not write one for, and makes an owner and a DACL up from
// the POSIX owner and mode; the rules below are written for NTFS's.

namespace {

std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Gives a SID as UTF-8 text for display: DOMAIN\name where the lookup succeeds, otherwise the
// S-1-... form, so an account that no longer resolves still shows something.
std::string NameOf(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    std::wstring shown;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        // On success domainSize is the length without the null, so 0 means no domain and the name
        // stands without a leading backslash.
        shown = domainSize ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else {
        wchar_t* text = nullptr;
        if (!::ConvertSidToStringSidW(sid, &text))
            return "an unknown account";
        shown = text;
        ::LocalFree(text);
    }
    // With -1 as the length, the size counts the terminating null: "S-1-5-18" gives 9, and the
    // string is made 8 long. A failure gives 0 and an empty result.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

} // namespace

std::error_code AuthorOfOpen(std::intptr_t handle, EntryAuthor& author)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The security functions return their error code themselves, so it is taken from status and
    // not from GetLastError.
    const DWORD status = ::GetSecurityInfo(reinterpret_cast<HANDLE>(handle), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return {static_cast<int>(status), std::system_category()};
    // owner and dacl point into the descriptor, so it must stay allocated until the last use of
    // either below.
    const std::unique_ptr<void, decltype(&::LocalFree)> freed(descriptor, &::LocalFree);
    // Who may change the file, its rights or its name.
    constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA
        | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL
        | MAXIMUM_ALLOWED;
    std::vector<BYTE> user = trusted_accounts::TokenSid(TokenUser);
    const PSID userSid = user.empty() ? nullptr : user.data();
    author.trusted = trusted_accounts::IsTrusted(owner, userSid);
    author.othersMayWrite = trusted_accounts::AllowsOthers(dacl, userSid, kChanges);
    author.owner = owner ? NameOf(owner) : "no one";
    return {};
}

// Replaces the DACL with full access for three accounts: the current user, Administrators and
// SYSTEM. The owner stays as it is, and the handle needs WRITE_DAC.
std::error_code KeepToItsAuthor(std::intptr_t handle)
{
    std::vector<BYTE> user = trusted_accounts::TokenSid(TokenUser);
    if (user.empty())
        return LastError();
    unsigned char administrators[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD administratorsSize = sizeof administrators, systemSize = sizeof system;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                              &administratorsSize)
        || !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize))
        return LastError();
    EXPLICIT_ACCESS_W access[3] = {};
    // The access entries keep only pointers to these SIDs, so the buffers must live until
    // SetEntriesInAclW has built the list.
    void* const sids[3] = {user.data(), administrators, system};
    for (int i = 0; i < 3; ++i) {
        access[i].grfAccessPermissions = FILE_ALL_ACCESS;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = NO_INHERITANCE;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        // With TRUSTEE_IS_SID this field carries a SID pointer, despite its string type.
        access[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    // No old list is passed in, so the new one holds nothing but these entries.
    if (const DWORD status = ::SetEntriesInAclW(3, access, nullptr, &acl); status != ERROR_SUCCESS)
        return {static_cast<int>(status), std::system_category()};
    const std::unique_ptr<void, decltype(&::LocalFree)> freed(acl, &::LocalFree);
    // The PROTECTED flag cuts off inheritance; without it, entries from the parent folder would
    // still apply beside these.
    const DWORD status = ::SetSecurityInfo(reinterpret_cast<HANDLE>(handle), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION
                                               | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    return status == ERROR_SUCCESS ? std::error_code()
                                   : std::error_code(static_cast<int>(status), std::system_category());
}

std::error_code AuthorAt(std::intptr_t folder, const std::filesystem::path& name,
                         EntryAuthor& author, std::intptr_t)
{
    // READ_CONTROL is what reading the owner and DACL requires. A link is opened itself, so the
    // answer is about the link and not its target.
    nt_file::UniqueHandle entry;
    if (std::error_code error = nt_file::OpenRelative(reinterpret_cast<HANDLE>(folder), name,
                                                      READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                      FILE_OPEN, FILE_OPEN_REPARSE_POINT, entry))
        return error;
    return AuthorOfOpen(reinterpret_cast<std::intptr_t>(entry.Get()), author);
}
