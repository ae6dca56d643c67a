#pragma once

// The package read with the rights of the user who asked for the install,
// in the instance that installs with an administrator's rights
// (window/elevated_install.h). Windows only.
//
// Once a PackageReader is taken, each folder opened by path at or below the
// package root (HeldFolder::OpenTop) is a package folder, and so is every
// folder opened below one (HeldFolder::ReadAsUser). Each open of a package
// folder or of an entry in one (the folders, the files the copy threads
// copy, the links copied, humwellinst.info, a folder's listing) is made
// while the opening thread impersonates the user (AsUser), and only that
// open: the thread is itself again before it reads the file through the
// handle, and before anything is written into Humwell's folder, which keeps
// the administrator's rights. So the elevated instance opens nothing of the
// package that the user could not, wherever a link in the package leads.

#include <filesystem>
#include <memory>
#include <system_error>

#include <windows.h>

class PackageReader {
public:
    // Takes the token of `process` (the installer window that started this
    // instance: OpenProcessToken, then DuplicateTokenEx to an impersonation
    // token) and, while the reader lives, reads the package at `root` with
    // it. One at a time in a process; nothing where the token cannot be
    // taken (`error` says why).
    static std::unique_ptr<PackageReader> Take(HANDLE process, const std::filesystem::path& root,
                                               std::error_code& error);
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Whether `path` lies at or below the package root of the reader taken,
    // by its names (the install builds every package path from that root);
    // false while none is.
    static bool InPackage(const std::filesystem::path& path);

    // While one lives, this thread opens with the user's token, where
    // `package` (a package folder, or a path in the package) and a reader is
    // taken; otherwise it changes nothing. Nested on one thread, only the
    // outermost changes the thread's token. The caller opens nothing where
    // Error() is set: the thread could not take the user's token.
    class AsUser {
    public:
        explicit AsUser(bool package, const std::filesystem::path& opened = {});
        ~AsUser();
        AsUser(const AsUser&) = delete;
        AsUser& operator=(const AsUser&) = delete;
        const std::error_code& Error() const { return m_error; }

    private:
        bool m_impersonating = false;
        std::error_code m_error;
    };

    // A seam for tests, called on the opening thread inside each AsUser that
    // impersonates, with the name opened: no observer is set in the
    // program.
    using OpenObserver = void (*)(const std::filesystem::path& opened);
    static void SetOpenObserver(OpenObserver observer);

private:
    PackageReader() = default;
    HANDLE m_token = nullptr;
    std::filesystem::path m_root;
};
