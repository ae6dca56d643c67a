#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "install/install_progress.h"

// Passes an install's progress on to `receiver` while a counting thread counts
// the bytes of the audio tree beside the copy, so that the count costs the
// install no time of its own. The receiver still hears OnStart(total) before
// the first byte count: until the count is known, the byte counts are held
// back, and the latest is passed on right after OnStart. Files are named as
// they come, before OnStart too. All
// calls to the receiver come from the install's thread.
class CountedAlongsideProgress : public InstallProgress {
public:
    // `knownBytes`: what is counted already (the data and image files).
    CountedAlongsideProgress(InstallProgress* receiver, std::uint64_t knownBytes,
                             const std::filesystem::path& tree);
    // Stops the count if it still runs and waits for it.
    ~CountedAlongsideProgress() override;
    CountedAlongsideProgress(const CountedAlongsideProgress&) = delete;
    CountedAlongsideProgress& operator=(const CountedAlongsideProgress&) = delete;

    void OnFile(const std::filesystem::path& source) override;
    void OnBytes(std::uint64_t bytesDone) override;
    bool CancelRequested() override;
    void OnWaitingForOtherInstall() override;
    void OnCommitStarted() override;

    // Waits for the count, if need be, and passes on what was held back.
    void Finish();

private:
    // Sends OnStart and what was held back, once the count is known (or,
    // with `wait`, after waiting for it).
    bool Started(bool wait);

    InstallProgress* m_receiver;
    std::uint64_t m_knownBytes;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_counted{false};
    std::uint64_t m_treeBytes = 0; // by the counting thread, before m_counted
    bool m_started = false;
    bool m_heldBytes = false;
    std::uint64_t m_bytesDone = 0;
    std::thread m_counter; // last: starts once everything above exists
};
