#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "install/fs/writeback_ahead.h"

// How what is written to one file system is made durable, by its type.
enum class FlushKind {
    // tmpfs and ramfs: nothing there outlives the power, nothing to flush.
    None,
    // The local block file systems (ext2/3/4, xfs, btrfs, f2fs), whose
    // `syncfs` the kernel passes to the storage: one flush of the file
    // system makes everything written there durable.
    WholeFileSystem,
    // Every other one (FUSE such as ntfs-3g, exfat-fuse, sshfs or bindfs;
    // NFS, CIFS, overlayfs, a type not known here) may take a `syncfs`
    // without passing it on: each new file and each changed folder is
    // flushed by its own `fsync`.
    EachFileAndFolder,
};

// What an install changed, made durable with the fewest flushes each file
// system allows: the install says which folders it changed and hands the
// plan to each copy; MakeDurable then does what each file system needs.
// On `WholeFileSystem` that is one `syncfs` for thousands of files; on
// `EachFileAndFolder` each copy is flushed by the thread that wrote it as
// it ends, and MakeDurable flushes each changed folder. A file system's
// kind is asked once per device for the plan's life only: a device id can
// come back for the next file system mounted. Under the Windows port each
// file is flushed as it is written and a folder cannot be flushed without
// an administrator's rights, so a plan has nothing to do there.
// A copy on a copy thread may use the plan while the install's thread
// notes changes. From the first copy made with the plan on a
// `WholeFileSystem` until the first MakeDurable, the writes of the small
// files copied there are started in the background (writeback_ahead.h).
class HeldFolder;

class FlushPlan {
public:
    FlushPlan() = default;
    ~FlushPlan();
    FlushPlan(const FlushPlan&) = delete;
    FlushPlan& operator=(const FlushPlan&) = delete;
    // A folder whose entries were made, renamed or removed.
    void FolderChanged(const std::filesystem::path& folder);
    // The same of a held folder (held_folder.h): on a file system flushed
    // whole, only the file system is kept (one descriptor of each), so
    // that no path is built or kept for each folder of a deep tree.
    void FolderChanged(const HeldFolder& folder);
    // A folder made: its entry in its parent, and its own entries.
    void FolderMade(const HeldFolder& folder);
    // Every change noted so far, and every copy made with this plan, is
    // durable once this returns without an error. A noted folder that is
    // gone again needs nothing: its removal is a change of its parent.
    std::error_code MakeDurable();

    // Called before a copy writes a new file, with the new file or its
    // folder open as `handle` (a descriptor on POSIX): the kind of its file
    // system, whose writes are started in the background from now on where
    // its `syncfs` is trusted. Where the kind is EachFileAndFolder the copy
    // flushes its file itself as it ends.
    FlushKind KindForNewFiles(std::intptr_t handle, std::error_code& error);
    // Called as a copy of a small file ends, which leaves its writes to the
    // background (writeback_ahead.h). Any thread.
    void SmallFileWritten() { m_writebackAhead.SmallFilesWritten(); }

    // Makes every plan take each file system for `kind`, or (nullopt) for
    // what its type says again: for tests that must see one kind of flush
    // wherever they run.
    static void SetKindForTests(std::optional<FlushKind> kind);

private:
    FlushKind KindOfDevice(std::uint64_t device, std::intptr_t handle, std::error_code& error);

    std::mutex m_mutex; // for m_kinds, which the copy threads read too
    std::map<std::uint64_t, FlushKind> m_kinds;
    WritebackAhead m_writebackAhead;
    std::set<std::filesystem::path> m_changedFolders;
    std::filesystem::path m_lastChanged; // the last folder noted, the likeliest next one
    // A folder held open on each file system flushed whole that a held
    // folder changed, for its syncfs.
    std::map<std::uint64_t, std::intptr_t> m_wholeFileSystems;
};
