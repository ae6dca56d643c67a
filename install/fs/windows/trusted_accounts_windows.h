#pragma once

#include <windows.h>

#include <vector>

// Whom an install trusts with Humwell's folder on Windows: the user it runs
// as, the Administrators (an elevated install's files are theirs) and
// SYSTEM. The one judgement of owners and access lists that the journal's
// author (entry_author_windows.cpp), a link at a top folder
// (held_folder_windows.cpp) and the installers' lock (file_io_windows.cpp)
// all go by.
namespace trusted_accounts {

// The SID this process's token gives for `which`: TokenUser, the user it
// runs as (the same elevated or not), or TokenOwner, the default owner of
// what it makes. Empty where it cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS which);

// Whether `sid` is `user` (none: no one is), the Administrators or SYSTEM.
bool IsTrusted(PSID sid, PSID user);

// Whether an entry of `dacl` allows anyone else one of `rights`: no list at
// all allows everyone everything, and an entry of a kind not weighed here
// counts as allowing. Denials are not weighed (a right they might take
// away still counts), nor entries only for what children inherit, nor
// CREATOR OWNER's, which stand for whoever makes a child.
bool AllowsOthers(const ACL* dacl, PSID user, ACCESS_MASK rights);

} // namespace trusted_accounts
