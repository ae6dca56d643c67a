#pragma once

// Windows only: the package read with the rights of the user who asked for
// the install, in the instance that installs with an administrator's
// rights (window/elevated_install.h). The install's top gives the window
// this much of the file system's PackageReader
// (fs/windows/package_reader_windows.h).

#include <filesystem>
#include <memory>
#include <system_error>

class PackageReader;

class PackageReadAsUser {
public:
    // Takes the token of `process` (a HANDLE: the installer window that
    // started this instance) and, while this lives, opens every folder and
    // file of the package at `root` with it. Nothing, with `error`, where
    // the token cannot be taken.
    static std::unique_ptr<PackageReadAsUser> Take(void* process,
                                                   const std::filesystem::path& root,
                                                   std::error_code& error);
    ~PackageReadAsUser();
    PackageReadAsUser(const PackageReadAsUser&) = delete;
    PackageReadAsUser& operator=(const PackageReadAsUser&) = delete;

    // Whether `named` is the package's root folder itself, by its identity
    // (volume serial and file index, whatever the spelling), both looked at
    // with the user's token.
    bool IsTheRoot(const std::filesystem::path& named) const;

private:
    PackageReadAsUser() = default;
    std::unique_ptr<PackageReader> m_reader;
    std::filesystem::path m_root;
};
