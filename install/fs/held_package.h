#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "install/fs/held_folder.h"
#include "install/fs/in_use_on_thread.h"
#include "install/fs/measured_sizes.h"

// The package an install reads, held as Humwell's folder is (humwell_tops.h).
//
// The package's root is the folder the installer starts from, the user's
// choice: it is opened as it is, a link there followed. Everything below it
// (`data`, `images`, the ambience's folder and all they hold) is opened
// relative to the folder above it, never following a link and never
// waiting (O_NONBLOCK: a FIFO there opens at once and fails as no folder or
// no regular file). So a package handed over by another user, whose `data`
// or ambience folder is a link to a folder of root's, is refused (the
// checks name the link) instead of copied from; and a package file swapped
// since the room check for another (a sparse giant) or grown past its
// measured size fails the copy at once, before a byte is written.
//
// Every open of an entry of the package goes through one function,
// PackageAccess::Open, which every folder held below the root shares: how
// the package is opened is set there alone.

// What an entry of the package is opened as.
enum class PackageEntry {
    Root,   // the package's folder itself, by its path, a link followed
    Folder, // a folder in a folder of the package, no link followed
    File,   // a file to read in a folder of the package, no link followed
};

// How the package is read, shared by the package and every folder held below
// it (HeldFolder::Package).
class PackageAccess {
public:
    // Opens `name` in the package's open folder `folder` (for the Root: the
    // path `name` itself, `folder` unused) as `what`: the one place every
    // open of the package goes through. A folder must be a folder, a link
    // there gives ELOOP (ENOTDIR for a file). A file is opened for reading,
    // its kind left to the caller, who checks it on the handle. Gives the
    // open descriptor (a HANDLE on Windows), or -1 and `error`.
    std::intptr_t Open(std::intptr_t folder, const std::filesystem::path& name, PackageEntry what,
                       std::error_code& error) const;

    // The sizes the room check measured (measured_sizes.h), kept once, before
    // the copy starts: from then on AsMeasured is asked of every file the
    // copy opens.
    void KeepMeasured(MeasuredSizes sizes) const;
    // Whether the file opened, of `size` bytes now, is one measured with that
    // size; true while nothing was measured (a copy without a room check).
    bool AsMeasured(std::uint64_t volume, std::uint64_t file, std::uint64_t size) const;

private:
    // Kept before the copy threads start and read by them for every file,
    // without a lock: each measure kept lives as long as the package.
    mutable std::mutex m_keeping;
    mutable std::vector<std::unique_ptr<const MeasuredSizes>> m_kept;
    mutable std::atomic<const MeasuredSizes*> m_measured{nullptr};
};

class HeldPackage {
public:
    // Opens the package's folder `root` as it is (an empty root is the
    // working folder), a link followed. None, with `error`, where it cannot
    // be opened: the checks tell what is missing.
    static std::shared_ptr<const HeldPackage> Open(const std::filesystem::path& root,
                                                   std::error_code& error);

    const std::filesystem::path& Root() const { return m_root; }
    const HeldFolderPtr& Folder() const { return m_folder; }
    const PackageAccess& Access() const { return *m_access; }

    // The folder `path` reached through the package held: the root itself,
    // or a folder below it opened from it without following a link.
    // `within` is false for a path outside the package, not reached here.
    HeldFolderPtr Reach(const std::filesystem::path& path, std::error_code& error,
                        bool& within) const;

    // While one lives, HeldFolder::OpenTop on this thread reaches the
    // package's folders through the package given (Reach), as
    // HumwellTops::InUse does for Humwell's. One at a time per thread.
    using InUse = InUseOnThread<HeldPackage>;
    // The package in use on this thread, if any.
    static const HeldPackage* InUseHere() { return InUse::Here(); }

private:
    std::filesystem::path m_root;
    std::shared_ptr<PackageAccess> m_access;
    HeldFolderPtr m_folder;
};
