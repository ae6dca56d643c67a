#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/types.h>

// The installer's real window, driven by bench/window_install.py: it starts
// the built installer under the X display in $DISPLAY, clicks Install and
// times until the window of its success message is mapped, watched through
// X so that the installer is asked nothing meanwhile. The script runs for
// the whole benchmark in a D-Bus session of its own, with the accessibility
// bus and a stand-in for a screen reader that counts the accessibility
// events it hears.
class WindowDriver {
public:
    struct Run {
        double seconds = 0;         // from the click on Install to the success message
        long accessibilityEvents = 0;
        long maxRssKiB = 0;         // the installer's ru_maxrss
    };

    // Starts the script; what it writes on stderr goes to `log`. Throws
    // std::runtime_error when it cannot be started.
    WindowDriver(const std::filesystem::path& script, const std::filesystem::path& log);
    ~WindowDriver();
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    // One install: the installer at `installer` (in its package folder),
    // started in `workingFolder` with the home folder `home`, with GTK's
    // accessibility bridge or without it (NO_AT_BRIDGE=1). The first run
    // must be one with the bridge. Throws std::runtime_error, with the
    // script's reason, when the install did not end in its success.
    Run Install(bool accessibilityBridge, const std::filesystem::path& installer,
                const std::filesystem::path& home, const std::filesystem::path& workingFolder);

private:
    pid_t m_pid = -1;
    std::FILE* m_requests = nullptr;
    std::FILE* m_replies = nullptr;
    std::filesystem::path m_log;
};
