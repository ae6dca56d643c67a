#include "install/fs/held_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/fs/flush_plan.h"
#include "install/fs/posix/posix_file.h"

namespace fs = std::filesystem;
using posix_file::FileDescriptor;
using posix_file::LastError;
using posix_file::WriteAll;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryKind KindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

bool CannotLink(int error)
{
    // A file system without hard links, or a file with too many already.
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

std::error_code CopyLinkAt(int fromFolder, const char* link, int toFolder, const char* to)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(fromFolder, link, target.data(), target.size());
        if (length < 0)
            return LastError();
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    return ::symlinkat(target.c_str(), toFolder, to) == 0 ? std::error_code() : LastError();
}

std::error_code RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
#ifdef __linux__
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return {};
    // A file system without the flag (some FUSE ones, older NFS) says so.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return LastError();
#endif
    // A check, then the rename: the install lock keeps other installers out
    // of the gap between them.
    struct stat status;
    if (::fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT)
        return LastError();
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? std::error_code() : LastError();
}

// Removes `name` in the open folder `folder` with everything beneath it. A
// folder is opened without following a link and listed through its own
// descriptor, so nothing the walk reaches lies outside the folder it began
// in, whatever is renamed meanwhile.
std::error_code RemoveTreeAt(int folder, const char* name)
{
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::error_code() : LastError();
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? std::error_code()
                                                                    : LastError();
    // Walked by a stack of the folders on the way down, never by calls of
    // its own: a tree as deep as another user cares to make holds one
    // descriptor and a name per level, no stack frame and no listing. Each
    // level is listed again whenever the walk comes back to it, and what
    // could not be removed there is remembered, so that it is passed over.
    struct Level {
        FileDescriptor held;
        std::string name;                  // in the level above
        std::vector<std::string> passedOver; // what could not go
    };
    std::vector<Level> way;
    std::error_code error;
    // The first failure is the answer; the walk goes on past it.
    const auto note = [&error](const std::error_code& failed) {
        if (failed && !error)
            error = failed;
    };
    // Goes down into the folder `inner` of `parent`; false where it is not
    // one to go down into (any more).
    const auto goDown = [&way, &note](int parent, const char* inner) {
        const int fd = ::openat(parent, inner, kFolderFlags);
        if (fd >= 0) {
            way.push_back({FileDescriptor(fd), inner, {}});
            return true;
        }
        // Swapped for something else since the look: removed as it is now.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (::unlinkat(parent, inner, 0) != 0 && errno != ENOENT)
                note(LastError());
        } else if (errno != ENOENT) {
            note(LastError());
        }
        return false;
    };
    if (!goDown(folder, name))
        return error;
    while (!way.empty()) {
        Level& level = way.back();
        const int listed = ::openat(level.held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!listing) {
            note(LastError());
            if (listed >= 0)
                ::close(listed);
        }
        std::string down; // the folder to go down into next
        while (listing) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                note(errno != 0 ? LastError() : std::error_code());
                break;
            }
            const char* inner = entry->d_name;
            if (std::strcmp(inner, ".") == 0 || std::strcmp(inner, "..") == 0
                || std::find(level.passedOver.begin(), level.passedOver.end(), inner)
                    != level.passedOver.end())
                continue;
            struct stat innerStatus;
            if (::fstatat(level.held.get(), inner, &innerStatus, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    note(LastError());
                    level.passedOver.emplace_back(inner);
                }
                continue;
            }
            if (S_ISDIR(innerStatus.st_mode)) {
                down = inner;
                break;
            }
            if (::unlinkat(level.held.get(), inner, 0) != 0 && errno != ENOENT) {
                note(LastError());
                level.passedOver.emplace_back(inner);
            }
        }
        if (listing)
            ::closedir(listing);
        if (!down.empty()) {
            // `level` moves as the way grows: it is reached by its place.
            const std::size_t at = way.size() - 1;
            const int parent = level.held.get();
            // One that could not be gone down into and is still there (too
            // many open files) is passed over from now on.
            if (!goDown(parent, down.c_str())
                && ::fstatat(parent, down.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                way[at].passedOver.push_back(down);
            continue;
        }
        // Everything that could go is gone: the folder itself goes.
        const std::string done = std::move(level.name);
        way.pop_back();
        const int parent = way.empty() ? folder : way.back().held.get();
        if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(LastError());
            if (!way.empty())
                way.back().passedOver.push_back(done);
        }
    }
    return error;
}

// Keeps the old content by a copy where the file system has no hard links.
// The copy takes the kept name only once it is whole and on the disk: that
// name is what undoing, or the next install, puts back, so it must never
// name part of the old file. A link is kept as a link, and the copy gets
// the old file's permissions exactly, whatever the umask.
//
// As root the copy takes the old file's group, and its owner where that is
// one the mending of a killed install proves the copy by (root, or
// `topsOwner`, the owner of the top folder it lies in): it is what undoing
// puts back in the old file's place. A file of a third user's keeps a copy
// of root's, which undoing puts back as root's, rather than one that the
// mending could not tell from an entry that user put there.
std::error_code KeepByCopy(int folder, const char* target, const char* kept, bool& keptOld,
                           std::uint32_t topsOwner)
{
    struct stat status;
    if (::fstatat(folder, target, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::error_code() : LastError(); // nothing to keep
    const std::string copy = UnfinishedCopyName(fs::path(kept)).native();
    if (std::error_code error = NoteChange("keep old by copy"))
        return error;
    std::error_code error;
    const bool provable = status.st_uid == topsOwner || status.st_uid == 0
        || status.st_uid == ::geteuid();
    const NewEntryOwner oldOwner{provable ? static_cast<std::uint32_t>(status.st_uid)
                                          : NewEntryOwner::kLeave,
                                 static_cast<std::uint32_t>(status.st_gid)};
    if (S_ISLNK(status.st_mode)) {
        error = CopyLinkAt(folder, target, folder, copy.c_str());
        if (!error)
            error = posix_file::GiveLinkAway(folder, copy.c_str(), oldOwner);
    } else if (S_ISREG(status.st_mode)) {
        error = posix_file::CopyAt(folder, target, folder, copy.c_str(), nullptr, nullptr,
                                   FlushKind::None, oldOwner);
        if (!error) {
            // By the new file's descriptor: a name can be swapped for a link.
            FileDescriptor made(::openat(folder, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid() || ::fchmod(made.get(), status.st_mode & 07777) != 0)
                error = LastError();
            else
                error = posix_file::Flush(made.get(), "flush file");
        }
    } else {
        return std::make_error_code(std::errc::operation_not_supported);
    }
    if (!error && ::renameat(folder, copy.c_str(), folder, kept) != 0)
        error = LastError();
    if (error) {
        ::unlinkat(folder, copy.c_str(), 0);
        return error;
    }
    keptOld = true;
    return {};
}

bool Trusted(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// Whether no one but the user or root could have put the link `link` in
// the folder `holder` (`folder` its status), as the kernel's
// protected_symlinks reasons, but stricter: the link's owner is the user
// or root, and so is the folder's, which no one else may write into. A
// sticky folder that others may write into is not enough, though there
// they cannot replace our entries: they can still put a hard link to a
// link of root's at a missing top folder's name where protected_hardlinks
// is off, and its owner would prove nothing. The group bits are the mask
// of a POSIX ACL, so a named user's write access shows there too.
TopLinkDistrust DistrustOfLink(const struct stat& link, const struct stat& folder)
{
    if (!Trusted(link.st_uid))
        return TopLinkDistrust::LinkOwner;
    if (!Trusted(folder.st_uid))
        return TopLinkDistrust::FolderOwner;
    if (folder.st_mode & (S_IWGRP | S_IWOTH))
        return TopLinkDistrust::FolderWritable;
    return TopLinkDistrust::None;
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool KeepsItsGroup(const struct stat& folder)
{
    return (folder.st_mode & S_ISGID) != 0;
}

// Whether the folder just made by mkdirat, and opened as `made` by its name,
// may be given away: still an empty folder of this process's user, not one
// another user who can write in its folder put at its name meanwhile, whose
// entries giving it away would hand over too.
bool MadeHereAndEmpty(int made)
{
    struct stat status;
    if (::fstat(made, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    const int listed = ::openat(made, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

} // namespace

HeldFolder::~HeldFolder()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

HeldFolderPtr HeldFolder::OpenTopByPath(const fs::path& folder, std::error_code& error)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = LastError();
        return nullptr;
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    held->m_handle = fd;
    held->m_name = folder;
    struct stat status;
    if (::geteuid() == 0 && ::fstat(fd, &status) == 0)
        held->GiveNewEntriesTo(status.st_uid, status.st_gid, KeepsItsGroup(status));
    error.clear();
    return held;
}

HeldFolderPtr HeldFolder::OpenBelow(const HeldFolderPtr& parent, const fs::path& name,
                                    std::error_code& error, const fs::path& shownAs, bool made)
{
    const int fd = ::openat(static_cast<int>(parent->Handle()), name.c_str(), kFolderFlags);
    if (fd < 0) {
        error = LastError();
        return nullptr;
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    held->m_handle = fd;
    held->m_parent = parent;
    held->m_name = name;
    held->m_shownName = shownAs;
    held->m_depth = parent->m_depth + 1;
    held->m_made = made || parent->m_made;
    // As root, one look more at each folder held: whether it is setgid.
    if (parent->m_ownerOfNew.owner != NewEntryOwner::kLeave) {
        struct stat status;
        if (::fstat(fd, &status) != 0) {
            error = LastError();
            return nullptr;
        }
        held->GiveNewEntriesTo(parent->m_ownerOfNew.owner, parent->m_topGroup,
                               KeepsItsGroup(status));
    }
    error.clear();
    return held;
}

HeldFolderPtr HeldFolder::OpenTopIn(const HeldFolderPtr& humwell, const fs::path& name,
                                    std::error_code& error, TopLinkDistrust& distrust)
{
    distrust = TopLinkDistrust::None;
    const int holder = static_cast<int>(humwell->Handle());
    struct stat entry, folder;
    if (::fstatat(holder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0
        || ::fstat(holder, &folder) != 0) {
        error = LastError();
        return nullptr;
    }
    const bool link = S_ISLNK(entry.st_mode);
    if (link && (distrust = DistrustOfLink(entry, folder)) != TopLinkDistrust::None) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    // A link followed is one no one else could have made, nor can swap
    // since: the folder it is in is the user's and root's alone. Without
    // waiting: a FIFO is no folder.
    const int flags = (link ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags) | O_NONBLOCK;
    FileDescriptor opened(::openat(holder, name.c_str(), flags));
    struct stat held, now;
    if (!opened.valid() || ::fstat(opened.get(), &held) != 0
        || ::fstatat(holder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
        return nullptr;
    }
    // What was opened is what was judged.
    if (!SameEntry(now, entry) || (!link && !SameEntry(held, entry))) {
        error = std::make_error_code(std::errc::resource_unavailable_try_again);
        return nullptr;
    }
    std::shared_ptr<HeldFolder> top(new HeldFolder);
    top->m_handle = opened.release();
    top->m_name = humwell->Path() / name;
    top->m_holder = humwell;
    top->m_nameInHolder = name;
    top->m_throughLink = link;
    top->m_linkVolume = static_cast<std::uint64_t>(entry.st_dev);
    top->m_linkFile = static_cast<std::uint64_t>(entry.st_ino);
    if (::geteuid() == 0)
        top->GiveNewEntriesTo(held.st_uid, held.st_gid, KeepsItsGroup(held));
    error.clear();
    return top;
}

bool HeldFolder::TopStillNamed() const
{
    const int holder = static_cast<int>(m_holder->m_handle);
    struct stat held, named;
    if (::fstat(static_cast<int>(m_handle), &held) != 0
        || ::fstatat(holder, m_nameInHolder.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!m_throughLink)
        return SameEntry(held, named);
    // The very link followed, still leading to the folder held.
    struct stat reached;
    return S_ISLNK(named.st_mode) && static_cast<std::uint64_t>(named.st_dev) == m_linkVolume
        && static_cast<std::uint64_t>(named.st_ino) == m_linkFile
        && ::fstatat(holder, m_nameInHolder.c_str(), &reached, 0) == 0
        && SameEntry(reached, held);
}

bool HeldFolder::StillInPlace() const
{
    const HeldFolder* folder = this;
    for (; folder->m_parent; folder = folder->m_parent.get()) {
        struct stat held, named;
        if (::fstat(static_cast<int>(folder->m_handle), &held) != 0
            || ::fstatat(static_cast<int>(folder->m_parent->m_handle), folder->m_name.c_str(),
                         &named, AT_SYMLINK_NOFOLLOW)
                != 0
            || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            return false;
    }
    return !folder->m_holder || folder->TopStillNamed();
}

EntryKind HeldFolder::KindOf(const fs::path& name, std::error_code& error,
                             std::uint64_t* size) const
{
    struct stat status;
    if (::fstatat(static_cast<int>(m_handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            error.clear();
            return EntryKind::Missing;
        }
        error = LastError();
        return EntryKind::Missing;
    }
    error.clear();
    if (size)
        *size = static_cast<std::uint64_t>(status.st_size);
    return KindOfMode(status.st_mode);
}

std::error_code HeldFolder::MakeFolder(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    if (::mkdirat(static_cast<int>(m_handle), name.c_str(), 0777) != 0)
        return LastError();
    if (!m_ownerOfNew.Gives() || ::geteuid() != 0)
        return {};
    // Given away at once, on its own descriptor: a kill leaves no folder of
    // root's in the user's folder. One that is not the one made here is
    // given to no one, left as it is, and fails the change.
    FileDescriptor made(::openat(static_cast<int>(m_handle), name.c_str(), kFolderFlags));
    if (!made.valid())
        return errno == ELOOP || errno == ENOTDIR ? make_error_code(FileIoError::NotTheOneMade)
                                                  : LastError();
    if (!MadeHereAndEmpty(made.get()))
        return make_error_code(FileIoError::NotTheOneMade);
    if (std::error_code error = posix_file::GiveAway(made.get(), m_ownerOfNew)) {
        ::unlinkat(static_cast<int>(m_handle), name.c_str(), AT_REMOVEDIR);
        return error;
    }
    return {};
}

std::error_code HeldFolder::RenameNoReplace(const char* change, const fs::path& from,
                                            const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return RenameNoReplaceAt(static_cast<int>(m_handle), from.c_str(),
                             static_cast<int>(into.m_handle), to.c_str());
}

std::error_code HeldFolder::RenameOver(const char* change, const fs::path& from,
                                       const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return ::renameat(static_cast<int>(m_handle), from.c_str(), static_cast<int>(into.m_handle),
                      to.c_str())
            == 0
        ? std::error_code()
        : LastError();
}

std::error_code HeldFolder::RemoveTree(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return RemoveTreeAt(static_cast<int>(m_handle), name.c_str());
}

std::error_code HeldFolder::CopyLink(const char* change, const HeldFolder& from,
                                     const fs::path& link, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    if (std::error_code error = CopyLinkAt(static_cast<int>(from.m_handle), link.c_str(),
                                           static_cast<int>(m_handle), to.c_str()))
        return error;
    if (std::error_code error =
            posix_file::GiveLinkAway(static_cast<int>(m_handle), to.c_str(), m_ownerOfNew)) {
        // Root's link, which the system would not give away, goes again;
        // another user's entry at its name stays.
        if (error != FileIoError::NotTheOneMade)
            ::unlinkat(static_cast<int>(m_handle), to.c_str(), 0);
        return error;
    }
    return {};
}

std::error_code HeldFolder::ReplaceKeepingOld(const fs::path& staged, const fs::path& target,
                                              const fs::path& kept, bool& keptOld) const
{
    keptOld = false;
    const int folder = static_cast<int>(m_handle);
    if (std::error_code error = NoteChange("replace"))
        return error;
    if (::linkat(folder, target.c_str(), folder, kept.c_str(), 0) == 0) {
        keptOld = true;
    } else if (errno == ENOENT) {
        // Nothing to keep: the target is gone, the new file simply arrives.
    } else if (CannotLink(errno)) {
        if (std::error_code error = KeepByCopy(folder, target.c_str(), kept.c_str(), keptOld,
                                                   m_ownerOfNew.owner))
            return error;
    } else {
        return LastError();
    }
    std::error_code error = NoteChange("replace, the old kept");
    if (!error && ::renameat(folder, staged.c_str(), folder, target.c_str()) != 0)
        error = LastError();
    if (error && keptOld) {
        ::unlinkat(folder, kept.c_str(), 0);
        keptOld = false;
    }
    return error;
}

std::error_code HeldFolder::WriteNewFile(const char* change, const fs::path& to,
                                         std::string_view bytes, const FileOwnership& like) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    if (!like.known)
        return posix_file::WriteNewFileAt(static_cast<int>(m_handle), to.c_str(), bytes, 0644,
                                          m_ownerOfNew);
    // The new content of a file that is there keeps its owner and group.
    return posix_file::WriteNewFileAt(static_cast<int>(m_handle), to.c_str(), bytes,
                                      static_cast<mode_t>(like.mode), {like.owner, like.group});
}

std::error_code HeldFolder::RewriteFile(const char* change, const fs::path& name,
                                        const FileIdentity& expected, std::string_view bytes,
                                        const FileOwnership& like) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    FileDescriptor out(::openat(static_cast<int>(m_handle), name.c_str(),
                                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.valid())
        return errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                              : LastError();
    struct stat status;
    if (::fstat(out.get(), &status) != 0)
        return LastError();
    if (!S_ISREG(status.st_mode))
        return make_error_code(FileIoError::NotAPlainFile);
    FileIdentity identity;
    if (std::error_code error = IdentityOfOpen(out.get(), identity))
        return error;
    if (identity != expected)
        return make_error_code(FileIoError::NotTheFileRead);
    // As WriteNewFileAt: the owner before the mode, which a change of owner
    // could clear bits of.
    if (like.known) {
        if (std::error_code error = posix_file::GiveAway(out.get(), {like.owner, like.group}))
            return error;
    }
    if (::ftruncate(out.get(), 0) != 0)
        return LastError();
    if (std::error_code error = WriteAll(out.get(), bytes.data(), bytes.size()))
        return error;
    if (like.known && ::fchmod(out.get(), static_cast<mode_t>(like.mode)) != 0)
        return LastError();
    if (std::error_code error = posix_file::Flush(out.get(), "flush file"))
        return error;
    return out.Close();
}

std::error_code HeldFolder::Flush() const
{
    return posix_file::Flush(static_cast<int>(m_handle), "flush folder");
}

std::error_code HeldFolder::List(const std::function<bool(const fs::path&, EntryKind)>& each) const
{
    // A descriptor of its own for the listing: the held one keeps its offset
    // for nobody, but closedir closes what it lists.
    const int fd = ::openat(static_cast<int>(m_handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return LastError();
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const std::error_code error = LastError();
        ::close(fd);
        return error;
    }
    std::error_code error;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                error = LastError();
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        EntryKind kind = EntryKind::Other;
        switch (entry->d_type) {
        case DT_DIR: kind = EntryKind::Folder; break;
        case DT_REG: kind = EntryKind::File; break;
        case DT_LNK: kind = EntryKind::Link; break;
        case DT_UNKNOWN: {
            struct stat status;
            if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone since it was listed
                error = LastError();
                break;
            }
            kind = KindOfMode(status.st_mode);
            break;
        }
        default: break;
        }
        if (error || !each(fs::path(name), kind))
            break;
    }
    ::closedir(listing);
    return error;
}

std::error_code CopyFileContents(const HeldFolder& from, const fs::path& fromName,
                                 const HeldFolder& to, const fs::path& toName, const char* change,
                                 const ByteCounter& onPiece, FlushKind kind, FlushPlan* plan)
{
    if (std::error_code error = NoteChange(change))
        return error;
    return posix_file::CopyAt(static_cast<int>(from.Handle()), fromName.c_str(),
                              static_cast<int>(to.Handle()), toName.c_str(), onPiece, plan, kind,
                              to.OwnerOfNew());
}

std::size_t DeepestTreeToHold()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // Each level of a tree being copied holds its source folder, its listing
    // and its new folder open; the rest is left for the journal, the copy
    // threads' files, the folders the commit holds and the toolkit's own.
    constexpr rlim_t kPerLevel = 3, kKept = 256;
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
    const std::size_t held =
        usable > kKept ? static_cast<std::size_t>((usable - kKept) / kPerLevel) : 0;
    return std::min(held, kDeepestTreeWalked);
}
