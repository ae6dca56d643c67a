/*
 * Judges access lists against a few accounts, keeping no state between calls. TokenSid copies a
 * SID out of the process token; AllowsOthers walks a list and asks IsTrusted about the SIDs
 * granted the rights in question. Doubt counts against the list: an entry that cannot be read is
 * taken as allowing others.
 */
#include "install/fs/windows/trusted_accounts_windows.h"

namespace trusted_accounts {

std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    const bool read = size && ::GetTokenInformation(token, which, info.data(), size, &size);
    ::CloseHandle(token);
    if (!read)
        return {};
    PSID sid = nullptr;
    if (which == TokenUser)
        sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
    else if (which == TokenOwner)
        sid = reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner;
    if (!sid || !::IsValidSid(sid))
        return {};
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    // The SID points into `info`, which dies on return, so its bytes are copied out.
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

bool IsTrusted(PSID sid, PSID user)
{
    return sid
        && ((user && ::EqualSid(sid, user)) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
            || ::IsWellKnownSid(sid, WinLocalSystemSid));
}

bool AllowsOthers(const ACL* dacl, PSID user, ACCESS_MASK rights)
{
    if (!dacl)
        return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, &ace))
            return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE
            || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE
            || header->AceType == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE
            && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return true;
        // A callback entry has the same layout up to SidStart; its condition is not evaluated, so
        // it counts as granting.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // One shared bit is enough: with `rights` FILE_WRITE_DATA | DELETE, an entry granting only
        // DELETE counts.
        if ((allowed->Mask & rights) && !IsTrusted(sid, user)
            && !::IsWellKnownSid(sid, WinCreatorOwnerSid))
            return true;
    }
    return false;
}

} // namespace trusted_accounts
