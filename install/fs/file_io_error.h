#pragma once

#include <system_error>
#include <type_traits>

// The failures of the file layer that the system has no code for.
enum class FileIoError {
    // A copy's source changed its size or modification time while it was
    // copied: the copy matches neither version.
    SourceChanged = 1,
    // What is at the name of a file the installer keeps for itself (its
    // journal) is not such a file: not a plain file, a file with other
    // names (hard links) too, or one larger than the installer writes.
    NotAPlainFile = 2,
    OtherNames = 3,
    TooLarge = 4,
    // The file at a name is no longer the one read from it before.
    NotTheFileRead = 5,
    // The installers' lock on a Humwell folder exists already and is not
    // this user's, the administrators' or the system's: another user's
    // process made it, and may hold it for ever.
    LockOfAnotherUser = 6,
    // What has the name of an entry the installer has just made is not that
    // entry (another user who can write in its folder put his there): it is
    // neither given away nor removed.
    NotTheOneMade = 7,
};
const std::error_category& FileIoCategory();
std::error_code make_error_code(FileIoError error);
namespace std {
template <>
struct is_error_code_enum<FileIoError> : true_type {};
} // namespace std
