#pragma once

#include <filesystem>

namespace test {

// A folder in which nobody, root included, may make a file while this
// lives: immutable (FS_IMMUTABLE_FL, as `chattr +i` sets it), which needs
// root and a file system with the flag. POSIX only: under wine such folders
// are made from Linux before the test starts (run_with_unwritable_folders.sh).
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    // False when the flag cannot be set here (not root, or a file system
    // without it): the test is skipped then.
    bool Made() const { return m_made; }

private:
    std::filesystem::path m_folder;
    bool m_made = false;
};

} // namespace test
