/*
 * Tells who owns a file system entry and whether others may write to it, and takes write
 * permission from group and others on an open one. AuthorOfOpen asks through an open handle,
 * AuthorAt by name in an open folder, and both fill the answer through AuthorOf. Errors come back
 * as errno values.
 */
#include "install/fs/entry_author.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

std::string OwnerName(uid_t uid)
{
    // The strings of `entry` point into this buffer, so the name is copied into the result before
    // it goes.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    // An unknown uid is no error to getpwuid_r: it returns 0 and leaves `found` null, so both are
    // tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

void AuthorOf(const struct stat& status, EntryAuthor& author)
{
    author.trusted = status.st_uid == ::geteuid() || status.st_uid == 0;
    // A link's own bits allow everything and mean nothing: only its owner
    // and its folder's owner may rename or remove it.
    author.othersMayWrite = !S_ISLNK(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    author.owner = OwnerName(status.st_uid);
}

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

} // namespace

std::error_code AuthorOfOpen(std::intptr_t handle, EntryAuthor& author)
{
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0)
        return LastError();
    AuthorOf(status, author);
    return {};
}

std::error_code KeepToItsAuthor(std::intptr_t handle)
{
    struct stat status;
    if (::fstat(static_cast<int>(handle), &status) != 0)
        return LastError();
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return {};
    // The mask clears only the write bits of group and others: 0664 becomes 0644, and set-id and
    // sticky bits stay.
    return ::fchmod(static_cast<int>(handle), status.st_mode & 07755) == 0 ? std::error_code()
                                                                            : LastError();
}

std::error_code AuthorAt(std::intptr_t folder, const std::filesystem::path& name,
                         EntryAuthor& author, std::intptr_t top)
{
    struct stat status, topStatus;
    // Without following a link, so that the owner found is the link's own and not its target's.
    if (::fstatat(static_cast<int>(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return LastError();
    AuthorOf(status, author);
    // A negative `top` means there is none to compare with, and `ownsItsTop` keeps the value it
    // came with.
    if (top >= 0) {
        if (::fstat(static_cast<int>(top), &topStatus) != 0)
            return LastError();
        author.ownsItsTop = status.st_uid == topStatus.st_uid;
    }
    return {};
}
