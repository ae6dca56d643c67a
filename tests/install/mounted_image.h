#pragma once

#include <initializer_list>
#include <string>

#include "tests/install/test_support.h"

// What the tests that mount disk images of their own share (POSIX only):
// they need root, loop devices and, some of them, FUSE.
namespace test {

// The exit code of a shell command, its output kept out of the test's.
int Shell(const std::string& command);

// Why this machine cannot mount images with `programs` and the devices
// `devices` (such as "/dev/loop-control"), or empty.
std::string MissingForMounts(std::initializer_list<const char*> programs,
                             std::initializer_list<const char*> devices);

// A mount made by `command` at `at`, undone when it goes, however the test
// ends.
class Mounted {
public:
    Mounted(const std::string& command, const fs::path& at);
    ~Mounted();
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool ok() const { return m_ok; }

private:
    fs::path m_at;
    bool m_ok = false;
};

} // namespace test
