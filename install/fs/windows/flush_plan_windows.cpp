// FlushPlan under the Windows port: each file is flushed as it is written
// (CopyFileContents, WriteNewFile), and flushing a folder or a volume needs
// an administrator, so a plan only remembers nothing and flushes nothing.
#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"

void FlushPlan::SetKindForTests(std::optional<FlushKind>) {}

FlushKind FlushPlan::KindOfDevice(std::uint64_t, std::intptr_t, std::error_code& error)
{
    error.clear();
    return FlushKind::EachFileAndFolder;
}

FlushKind FlushPlan::KindForNewFiles(std::intptr_t, std::error_code& error)
{
    error.clear();
    return FlushKind::EachFileAndFolder; // each is flushed by CopyFileContents
}

FlushPlan::~FlushPlan() = default;

void FlushPlan::FolderChanged(const std::filesystem::path&) {}

void FlushPlan::FolderChanged(const HeldFolder&) {}

void FlushPlan::FolderMade(const HeldFolder&) {}

std::error_code FlushPlan::MakeDurable()
{
    return {};
}
