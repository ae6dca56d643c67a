/*
 * Runs installs through a Python script that stays alive as long as the WindowDriver. The
 * constructor starts it with its input and output on two pipes and its errors in a log file; each
 * Install sends one line of tab-separated fields and blocks until one line comes back. The
 * destructor closes the pipes and reaps the process. Requests and replies carry no number, so
 * calls on one object must not overlap.
 */
#include "bench/window_driver.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Debian's Python: its pyatspi and Xlib modules load in no other.
constexpr char kPython[] = "/usr/bin/python3";

std::runtime_error SystemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Returns the whole log except lines that mention dbus-daemon, each on an indented line of its
// own; a file that cannot be opened gives an empty text.
std::string LastLinesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("dbus-daemon") == std::string::npos) // its notes on fd limits
            last += "\n    " + line;
    return last;
}

} // namespace

WindowDriver::WindowDriver(const fs::path& script, const fs::path& log) : m_log(log)
{
    // Close-on-exec keeps the script from holding the write end of its own requests, which would
    // hide their end from it. The copies that dup2 makes as 0 and 1 do not carry the flag.
    int requests[2], replies[2];
    if (::pipe2(requests, O_CLOEXEC) != 0)
        throw SystemError("pipe failed");
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        throw SystemError("pipe failed");
    }
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(requests[0], 0);
        ::dup2(replies[1], 1);
        if (logFd >= 0)
            ::dup2(logFd, 2);
        ::execl(kPython, kPython, "-B", "-W", "ignore::DeprecationWarning", script.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    if (logFd >= 0)
        ::close(logFd);
    if (m_pid < 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        throw SystemError("fork failed");
    }
    m_requests = ::fdopen(requests[1], "w");
    m_replies = ::fdopen(replies[0], "r");
}

WindowDriver::~WindowDriver()
{
    // Closing its requests ends the script, and its D-Bus session with it.
    if (m_requests)
        std::fclose(m_requests);
    if (m_replies)
        std::fclose(m_replies);
    int status;
    while (m_pid > 0 && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

WindowDriver::Run WindowDriver::Install(bool accessibilityBridge, const fs::path& installer,
                                        const fs::path& home, const fs::path& workingFolder)
{
    for (const fs::path* path : {&installer, &home, &workingFolder})
        if (path->native().find_first_of("\t\n") != std::string::npos)
            throw std::runtime_error("a path with a tab or a line break: " + path->string());
    std::fprintf(m_requests, "run\t%s\t%s\t%s\t%s\n", accessibilityBridge ? "BRIDGE" : "NO-BRIDGE",
                 installer.c_str(), home.c_str(), workingFolder.c_str());
    // Without the flush the request could stay in the buffer while both processes wait for each
    // other.
    std::fflush(m_requests);
    char line[4096];
    if (!std::fgets(line, sizeof line, m_replies))
        throw std::runtime_error("the window's driver ended:" + LastLinesOf(m_log));
    std::istringstream reply(line);
    std::string word;
    Run run;
    // "ok" followed by 2, 120 and 45000, separated by tabs, gives 2 seconds, 120 events and 45000
    // KiB. Any other line becomes the reason in the exception.
    if (std::getline(reply, word, '\t') && word == "ok"
        && reply >> run.seconds >> run.accessibilityEvents >> run.maxRssKiB)
        return run;
    std::string reason = line;
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    throw std::runtime_error("the install through the window failed: " + reason);
}
