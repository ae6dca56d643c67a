#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

// Who could have written an entry in Humwell's folder, as its open handle
// says: what the installer trusts of its own files (its journal, what a
// killed install left under its temporary names) when another local user
// can write into Humwell's folder too. POSIX in posix/entry_author_posix.cpp,
// Windows in windows/entry_author_windows.cpp.
struct EntryAuthor {
    // Owned by the installing user, or by root (on Windows by the
    // Administrators group or SYSTEM): by no one the installing user does
    // not trust already. An elevated run's files are Administrators' own.
    bool trusted = false;
    // Someone else may change it: a group or other write bit (on Windows an
    // entry of its DACL that lets any other account write, delete or change
    // its rights, or no DACL at all).
    bool othersMayWrite = false;
    // Owned by the owner of the top folder it lies in (Humwell's data,
    // images or audio), where AuthorAt was asked (POSIX): an install run as
    // root gives what it makes to that owner (HeldFolder::OwnerOfNew).
    bool ownsItsTop = false;
    std::string owner;       // the owner as the system names it, for messages
};

// The author of the open file or folder `handle` (a descriptor on POSIX, a
// HANDLE on Windows, opened with READ_CONTROL).
std::error_code AuthorOfOpen(std::intptr_t handle, EntryAuthor& author);

// Takes away from everyone but the installing user, root (Administrators
// and SYSTEM) the right to change the open file `handle`, which the
// installer made for itself: on POSIX its group and other write bits, on
// Windows by a protected DACL of those three alone, which keeps out what
// Humwell's folder would pass on to it (a folder made at C:\Humwell
// lets every authenticated user change the files in it). The handle needs
// WRITE_DAC on Windows.
std::error_code KeepToItsAuthor(std::intptr_t handle);

// The author of the entry `name` in the open folder `folder`, the entry
// itself, never what a link leads to; with an open folder `top`, on POSIX,
// whether the entry's owner is that folder's too (`ownsItsTop`). Windows
// gives an elevated install's entries to Administrators, whom `trusted`
// counts already, and leaves `top` unasked.
std::error_code AuthorAt(std::intptr_t folder, const std::filesystem::path& name,
                         EntryAuthor& author, std::intptr_t top = -1);
