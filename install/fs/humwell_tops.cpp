/*
 * Opens the install folder and its top folders once, keeps their handles, and answers later
 * lookups from those handles. Open fills the object and hands it out as const, so Top and Reach
 * only read it. The slots of m_tops run parallel to kNames, and an empty slot means that top
 * folder was not opened. Reach sorts a path into the install folder itself, a top folder,
 * something below one, or a path it does not handle.
 */
#include "install/fs/humwell_tops.h"

#include "install/format/path_below.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"

namespace fs = std::filesystem;

namespace {

// Why a link at a top folder is not followed, for the refusal.
wxString WhyNotFollowed(TopLinkDistrust distrust)
{
    switch (distrust) {
#ifdef _WIN32
    case TopLinkDistrust::LinkOwner:
        return "it is a link (a reparse point) that belongs to another user than you, the "
               "Administrators or SYSTEM";
    case TopLinkDistrust::FolderOwner:
        return "it is a link, and Humwell's folder belongs to another user than you, the "
               "Administrators or SYSTEM, who could have put it there";
    case TopLinkDistrust::FolderWritable:
        return "it is a link, and other users than you, the Administrators and SYSTEM may make "
               "entries in Humwell's folder, so that one of them could have put it there";
#else
    case TopLinkDistrust::LinkOwner:
        return "it is a link that belongs to another user than you or root";
    case TopLinkDistrust::FolderOwner:
        return "it is a link, and Humwell's folder belongs to another user than you or root, "
               "who could have put it there";
    case TopLinkDistrust::FolderWritable:
        return "it is a link, and other users than you and root may make entries in Humwell's "
               "folder, so that one of them could have put it there";
#endif
    case TopLinkDistrust::None: break;
    }
    // Reached for None, which Open does not ask about: it calls this only once a distrust is set.
    return {};
}

} // namespace

// The result is never null, even on a refusal, so the caller has to look at `refusal` and not at
// the pointer. The first refusal ends the loop, and the tops after it stay empty.
std::shared_ptr<const HumwellTops> HumwellTops::Open(const fs::path& installDir, Problem& refusal)
{
    refusal = {};
    auto tops = std::make_shared<HumwellTops>();
    tops->m_installDir = installDir;
    std::error_code error;
    // As the user has it: the folder chosen, a link there followed.
    tops->m_folder = HeldFolder::OpenTop(installDir, error);
    // No refusal is set and the error is dropped here; the caller sees an empty Folder() and empty
    // tops.
    if (!tops->m_folder)
        return tops;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Declared anew for each top, so that the reason found for one cannot colour the message
        // of the next.
        TopLinkDistrust distrust = TopLinkDistrust::None;
        tops->m_tops[i] = HeldFolder::OpenTopIn(tops->m_folder, kNames[i], error, distrust);
        // Missing, or no folder: the checks tell the user what is missing.
        if (tops->m_tops[i] || error == std::errc::no_such_file_or_directory
            || error == std::errc::not_a_directory)
            continue;
        const fs::path top = installDir / kNames[i];
        if (distrust != TopLinkDistrust::None) {
            refusal = Problem(wxString::Format("Humwell's folder %s cannot be used: %s. Replace "
                                               "the link by the folder itself, or make Humwell's "
                                               "folder writable by you alone, then install "
                                               "again.",
                                               DisplayName(top), WhyNotFollowed(distrust)),
                              error);
        } else {
            refusal = Problem(wxString::Format("Humwell's folder %s cannot be used: %s. Make it "
                                               "a folder of Humwell's, then install again.",
                                               DisplayName(top), ErrorReason(error)),
                              error);
        }
        return tops;
    }
    return tops;
}

HeldFolderPtr HumwellTops::Top(const fs::path& name) const
{
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // The whole path is compared: "data" finds its folder, while "data/x" gives null just as a
        // top that is not held does.
        if (name == kNames[i])
            return m_tops[i];
    }
    return nullptr;
}

// Look at `within` first: for a path that is not handled here, `error` may be left as the caller
// passed it. With `within` true, a null result comes with the reason in `error`.
HeldFolderPtr HumwellTops::Reach(const fs::path& path, std::error_code& error, bool& within) const
{
    within = false;
    const std::optional<PathBelow> below = SplitBelow(m_installDir, path);
    if (!below)
        return nullptr;
    if (below->relative == ".") {
        // With no install folder held, the path counts as not within, and `error` is cleared
        // although the result is null.
        within = m_folder != nullptr;
        error.clear();
        return m_folder;
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (below->first != kNames[i])
            continue;
        // Set before the slot is checked, so that an empty top is reported as a missing folder and
        // not as a path outside the tops.
        within = true;
        if (!m_tops[i]) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            return nullptr;
        }
        if (below->rest.empty()) {
            error.clear();
            return m_tops[i];
        }
        return HeldFolder::OpenPathBelow(m_tops[i], below->rest, error);
    }
    return nullptr;
}
