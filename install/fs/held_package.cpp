/*
 * Opens a package's root once and reaches the folders below it from that held folder, so the
 * root's path is not resolved again. Copies check each file against the sizes kept here.
 */
#include "install/fs/held_package.h"

#include "install/format/path_below.h"

namespace fs = std::filesystem;

void PackageAccess::KeepMeasured(MeasuredSizes sizes) const
{
    auto kept = std::make_unique<const MeasuredSizes>(std::move(sizes));
    const std::lock_guard<std::mutex> keeping(m_keeping);
    // The release store pairs with the acquire load in AsMeasured, so a thread that sees the
    // pointer sees the whole table. Tables kept earlier stay in m_kept, valid for readers still
    // using them.
    m_measured.store(kept.get(), std::memory_order_release);
    m_kept.push_back(std::move(kept));
}

bool PackageAccess::AsMeasured(std::uint64_t volume, std::uint64_t file, std::uint64_t size) const
{
    const MeasuredSizes* measured = m_measured.load(std::memory_order_acquire);
    return !measured || measured->Matches(volume, file, size);
}

std::shared_ptr<const HeldPackage> HeldPackage::Open(const fs::path& root, std::error_code& error)
{
    auto package = std::make_shared<HeldPackage>();
    // A path joined to an empty root names an entry of the working folder.
    package->m_root = root.empty() ? fs::path(".") : root;
    package->m_access = std::make_shared<PackageAccess>();
    package->m_folder = HeldFolder::OpenPackageRoot(package->m_root, package->m_access, error);
    if (!package->m_folder)
        return nullptr;
    return package;
}

HeldFolderPtr HeldPackage::Reach(const fs::path& path, std::error_code& error, bool& within) const
{
    within = false;
    const std::optional<PathBelow> below = SplitBelow(m_root, path.empty() ? "." : path);
    if (!below)
        return nullptr;
    // Set before opening, so that a failed open still reports the path as the package's own.
    within = true;
    if (below->relative == ".") {
        error.clear();
        return m_folder;
    }
    return HeldFolder::OpenPathBelow(m_folder, below->relative, error);
}
