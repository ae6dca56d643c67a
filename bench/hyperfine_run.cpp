#include "bench/hyperfine_run.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// hyperfine splits a command run without a shell the way a POSIX shell
// would: each argument in single quotes, a quote inside as '\''.
std::string Quoted(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& argument : command) {
        if (!line.empty())
            line += ' ';
        line += '\'';
        for (char c : argument)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// The number after `"key":` in hyperfine's JSON (the first one after a `[`
// for a list), or a negative number when it is missing.
double JsonNumber(const std::string& json, const std::string& key)
{
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    std::size_t from = at + key.size() + 3;
    while (from < json.size() && (json[from] == ' ' || json[from] == '\n' || json[from] == '['))
        ++from;
    char* end = nullptr;
    const double value = std::strtod(json.c_str() + from, &end);
    return end == json.c_str() + from ? -1 : value;
}

} // namespace

bool HyperfineFound()
{
    return std::system("command -v hyperfine >/dev/null 2>&1") == 0;
}

ChildRun RunWithHyperfine(const std::vector<std::string>& command,
                          const std::filesystem::path& json)
{
    std::error_code ignored;
    std::filesystem::remove(json, ignored);
    ChildRun run = RunCommandInChild({"hyperfine", "--shell=none", "--runs", "1", "--style",
                                      "none", "--export-json", json.string(), "--",
                                      Quoted(command)});
    run.maxRssKiB = 0;
    if (!run.succeeded)
        return run;
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    const double seconds = JsonNumber(text.str(), "times");
    if (seconds < 0) {
        run.succeeded = false;
        run.problem = "no time in hyperfine's report " + json.string();
        return run;
    }
    run.seconds = seconds;
    run.userSeconds = std::max(0.0, JsonNumber(text.str(), "user"));
    run.systemSeconds = std::max(0.0, JsonNumber(text.str(), "system"));
    return run;
}
