#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include "install/fs/held_folder.h"
#include "install/fs/in_use_on_thread.h"
#include "install/names/problem.h"

// Humwell's folder and its top folders, data, images and audio, held by an
// install from its lock on.
//
// Humwell's folder is the user's choice (from the configuration or
// Browse): it is opened as it is, a link there followed. Each top folder
// is opened once, relative to it, without following a link: a link there is
// followed only where no one but the user or root (on Windows
// Administrators and SYSTEM) could have put it (HeldFolder::OpenTopIn),
// and anything else refuses the install before any change. So another user
// who may write into Humwell's folder can neither send an install outside
// it through a top folder he made a link, nor swap one once it is held.
//
// The layers above name Humwell's entries by their paths (in messages and
// in the journal's records) and reach them through HeldFolder::OpenTop: while
// the tops are in use on a thread (InUse), that turns a path at or below a
// top folder into the folder held, or one opened from it without following
// a link, never a lookup of the path again. A top folder that is missing
// stays missing: the checks tell the user.
class HumwellTops {
public:
    // The names of the top folders, in the order they are held.
    static constexpr std::array<const char*, 3> kNames{"data", "images", "audio"};

    // Opens Humwell's folder `installDir` and its top folders. `refusal` is
    // set, naming the folder and why, where a top folder is a link that
    // cannot be trusted, or cannot be opened for another reason than being
    // missing or no folder (those, and a Humwell folder that cannot be
    // opened at all, the checks tell: they are no refusal here).
    static std::shared_ptr<const HumwellTops> Open(const std::filesystem::path& installDir,
                                                   Problem& refusal);

    const std::filesystem::path& InstallDir() const { return m_installDir; }
    // Humwell's folder held, or none where it could not be opened.
    const HeldFolderPtr& Folder() const { return m_folder; }
    // The top folder `name` held, or none where it is missing.
    HeldFolderPtr Top(const std::filesystem::path& name) const;

    // The folder `path` reached through the folders held: Humwell's folder
    // itself, a top folder, or one below it opened from it without
    // following a link (HeldFolder::OpenPathBelow). `within` is false for a
    // path outside Humwell's top folders, which is not reached here.
    HeldFolderPtr Reach(const std::filesystem::path& path, std::error_code& error,
                        bool& within) const;

    // While one lives, HeldFolder::OpenTop on this thread reaches Humwell's
    // folders through the tops given (Reach). One at a time per thread.
    using InUse = InUseOnThread<HumwellTops>;
    // The tops in use on this thread, if any.
    static const HumwellTops* InUseHere() { return InUse::Here(); }

private:
    std::filesystem::path m_installDir;
    HeldFolderPtr m_folder;
    std::array<HeldFolderPtr, kNames.size()> m_tops;
};
