/*
 * Runs shell commands and judges them by exit code, both to find what a machine lacks for mounting
 * and to tie a mount to an object's lifetime.
 */
#include "tests/install/mounted_image.h"

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace test {

int Shell(const std::string& command)
{
    // A shell killed by a signal, or never started, gives -1, so callers testing for 0 see
    // failure.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MissingForMounts(std::initializer_list<const char*> programs,
                             std::initializer_list<const char*> devices)
{
    if (::geteuid() != 0)
        return "not root: loop devices and mounts need root";
    for (const char* program : programs) {
        if (Shell(std::string("command -v ") + program) != 0)
            return std::string(program) + " is not installed";
    }
    for (const char* device : devices) {
        if (!fs::exists(device))
            return std::string("no ") + device;
    }
    return {};
}

Mounted::Mounted(const std::string& command, const fs::path& at) : m_at(at)
{
    m_ok = Shell(command) == 0;
}

Mounted::~Mounted()
{
    // After a failed mount there is nothing to undo. A busy mount refuses plain umount; -l
    // detaches it at once.
    if (m_ok)
        Shell("umount " + ShellQuoted(m_at) + " || umount -l " + ShellQuoted(m_at));
}

} // namespace test
