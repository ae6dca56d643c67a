#include "tests/install/flush_trace.h"

#include <map>
#include <sstream>

namespace test {

namespace {

const char kTemporaryPrefix[] = ".humwell-install-";

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool Temporary(const std::string& path)
{
    return Name(path).rfind(kTemporaryPrefix, 0) == 0;
}

bool Beneath(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The text of a quoted argument, its escapes undone.
std::string Unquote(const std::string& quoted)
{
    std::string text;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            text += quoted[i];
            continue;
        }
        const char next = quoted[++i];
        if (next >= '0' && next <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && quoted[i] >= '0' && quoted[i] <= '7'; ++digits)
                value = value * 8 + (quoted[i++] - '0');
            --i;
            text += static_cast<char>(value);
        } else {
            text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
    }
    return text;
}

// The path `-y` shows for a descriptor: 3</some/file> or AT_FDCWD</cwd>.
std::string DescriptorPath(const std::string& arg)
{
    const std::size_t open = arg.find('<');
    if (open == std::string::npos || arg.back() != '>')
        return {};
    return arg.substr(open + 1, arg.size() - open - 2);
}

// A path argument: a string, relative to the descriptor before it if it is
// not absolute.
std::string PathArg(const std::string& arg, const std::string& dirArg = {})
{
    if (arg.empty() || arg[0] != '"')
        return DescriptorPath(arg);
    const std::string path = Unquote(arg);
    if (path.empty() || path[0] == '/')
        return path;
    const std::string dir = dirArg.empty() ? std::string() : DescriptorPath(dirArg);
    return dir.empty() ? path : dir + "/" + path;
}

// The arguments, split at the commas outside strings, brackets and braces.
std::vector<std::string> SplitArgs(const std::string& text)
{
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '[' || c == '{' || c == '<')
            ++depth;
        else if (c == ')' || c == ']' || c == '}' || c == '>')
            --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        current += c;
    }
    if (!current.empty())
        args.push_back(current);
    return args;
}

} // namespace

FlushTrace::FlushTrace(const std::string& traceText, const std::string& root)
    : m_root(root), m_journal(root + "/data/" + kTemporaryPrefix + "journal")
{
    // A call that another thread interrupted comes in two lines; it counts
    // where it returned.
    std::map<std::string, std::string> unfinished;
    std::vector<Call> calls;
    std::istringstream lines(traceText);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        const std::string cut = " <unfinished ...>";
        if (rest.size() > cut.size() && rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[pid] = rest.substr(0, rest.size() - cut.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const std::size_t resumed = rest.find("resumed>");
            if (resumed == std::string::npos)
                continue;
            rest = unfinished[pid] + rest.substr(resumed + 8);
        }
        // name(arguments) = result, the result padded to a column.
        const std::size_t open = rest.find('(');
        const std::size_t equals = rest.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos || open > equals)
            continue;
        std::size_t close = equals;
        while (close > open && rest[close - 1] == ' ')
            --close;
        if (close == open || rest[close - 1] != ')')
            continue;
        Call call;
        call.line = line;
        call.name = rest.substr(0, open);
        call.args = SplitArgs(rest.substr(open + 1, close - 1 - open - 1));
        call.result = rest.substr(equals + 3);
        if (call.result.rfind("-1", 0) == 0 || call.result.rfind("?", 0) == 0)
            continue; // failed: it changed nothing
        calls.push_back(std::move(call));
    }
    Replay(calls);
}

bool FlushTrace::Inside(const std::string& path) const
{
    return Beneath(path, m_root);
}

void FlushTrace::Violation(const std::string& rule, const Call& call)
{
    m_violations.push_back(rule + "\n    at: " + call.line);
}

std::string FlushTrace::DirtyList(bool filesOnly, const std::string& exceptFolder) const
{
    std::string list;
    for (const std::string& file : m_dirtyFiles)
        list += "\n    content of " + file;
    if (!filesOnly) {
        for (const std::string& folder : m_dirtyFolders) {
            if (folder != exceptFolder)
                list += "\n    entries of " + folder;
        }
    }
    return list;
}

void FlushTrace::Changed(const std::string& path, const Call& call)
{
    if (m_firstChangeSeen || path == m_journal)
        return;
    m_firstChangeSeen = true;
    const std::string dirty = DirtyList(false);
    if (!dirty.empty())
        Violation("the journal is not on the disk before the first change:" + dirty, call);
}

void FlushTrace::Replay(const std::vector<Call>& calls)
{
    // The commit is the last rename that gives a final name.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        if (call.name != "rename" && call.name != "renameat" && call.name != "renameat2")
            continue;
        const std::string to = call.name == "rename" ? PathArg(call.args.at(1))
                                                     : PathArg(call.args.at(3), call.args.at(2));
        if (Inside(to) && !Temporary(to)) {
            m_commitIndex = i + 1;
            m_commitTarget = to;
        }
    }
    for (const Call& call : calls) {
        ++m_index;
        Apply(call);
    }
}

void FlushTrace::Apply(const Call& call)
{
    const std::string& name = call.name;
    const auto& args = call.args;
    const auto dirtyFile = [this, &call](const std::string& path) {
        if (!Inside(path))
            return;
        Changed(path, call);
        m_dirtyFiles.insert(path);
    };
    const auto dirtyEntry = [this, &call](const std::string& path) {
        if (!Inside(path))
            return;
        Changed(path, call);
        m_dirtyFolders.insert(Parent(path));
    };
    const auto forget = [this](const std::string& path) {
        for (std::set<std::string>* dirty : {&m_dirtyFiles, &m_dirtyFolders}) {
            for (auto it = dirty->begin(); it != dirty->end();)
                it = Beneath(*it, path) ? dirty->erase(it) : std::next(it);
        }
    };
    const auto flushAll = [this] {
        m_dirtyFiles.clear();
        m_dirtyFolders.clear();
    };

    if (name == "openat" || name == "open" || name == "creat") {
        const bool at = name == "openat";
        const std::string path = at ? PathArg(args.at(1), args.at(0)) : PathArg(args.at(0));
        const std::string flags = name == "creat" ? "O_CREAT" : args.at(at ? 2 : 1);
        if (flags.find("O_DIRECTORY") != std::string::npos)
            m_folders.insert(path);
        if (flags.find("O_CREAT") != std::string::npos) {
            dirtyEntry(path);
            dirtyFile(path);
        }
    } else if (name == "write" || name == "pwrite64" || name == "ftruncate" || name == "fchmod") {
        const std::string path = DescriptorPath(args.at(0));
        if (name == "write" && args.at(0).rfind("1<", 0) == 0) {
            if (args.at(1).find("Installed") != std::string::npos) {
                m_printedInstalled = true;
                const std::string dirty = DirtyList(false);
                if (!dirty.empty())
                    Violation("\"Installed\" is printed before everything is on the disk:" + dirty,
                              call);
            }
            return;
        }
        if (path == m_journal && m_awaitingCommitFolder) {
            m_awaitingCommitFolder = false;
            const std::string folder = Parent(m_commitTarget);
            if (m_dirtyFolders.count(folder))
                Violation("the journal goes on before the commit's folder " + folder
                              + " is on the disk",
                          call);
        }
        dirtyFile(path);
    } else if (name == "copy_file_range") {
        dirtyFile(DescriptorPath(args.at(2)));
    } else if (name == "chmod") {
        dirtyFile(PathArg(args.at(0)));
    } else if (name == "fchmodat") {
        dirtyFile(PathArg(args.at(1), args.at(0)));
    } else if (name == "fsync" || name == "fdatasync") {
        const std::string path = DescriptorPath(args.at(0));
        m_dirtyFiles.erase(path);
        m_dirtyFolders.erase(path);
        if (Inside(path) && !m_folders.count(path))
            m_fileFlushes.push_back(path);
    } else if (name == "syncfs" || name == "sync") {
        flushAll();
    } else if (name == "mkdir" || name == "mkdirat") {
        const std::string path =
            name == "mkdir" ? PathArg(args.at(0)) : PathArg(args.at(1), args.at(0));
        m_folders.insert(path);
        dirtyEntry(path);
        if (Inside(path))
            m_dirtyFolders.insert(path);
    } else if (name == "rename" || name == "renameat" || name == "renameat2") {
        const bool at = name != "rename";
        const std::string from = at ? PathArg(args.at(1), args.at(0)) : PathArg(args.at(0));
        const std::string to = at ? PathArg(args.at(3), args.at(2)) : PathArg(args.at(1));
        if (Inside(to) && !Temporary(to)) {
            const bool commit = m_index == m_commitIndex;
            const std::string dirty = DirtyList(!commit, Parent(to));
            if (!dirty.empty())
                Violation(std::string(commit ? "the commit" : "a final name")
                              + " comes before what it names is on the disk:" + dirty,
                          call);
            m_awaitingCommitFolder = commit;
        }
        dirtyEntry(from);
        dirtyEntry(to);
        if (m_dirtyFiles.erase(from))
            m_dirtyFiles.insert(to);
        if (m_folders.erase(from))
            m_folders.insert(to);
    } else if (name == "link" || name == "linkat") {
        dirtyEntry(name == "link" ? PathArg(args.at(1)) : PathArg(args.at(3), args.at(2)));
    } else if (name == "symlink") {
        dirtyEntry(PathArg(args.at(1)));
    } else if (name == "symlinkat") {
        dirtyEntry(PathArg(args.at(2), args.at(1)));
    } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
        const std::string path =
            name == "unlinkat" ? PathArg(args.at(1), args.at(0)) : PathArg(args.at(0));
        if (path == m_journal) {
            const std::string dirty = DirtyList(false);
            if (!dirty.empty())
                Violation("the journal is removed before everything is on the disk:" + dirty,
                          call);
        }
        forget(path);
        dirtyEntry(path);
    }
}

int FlushTrace::FileFlushesBeneath(const std::string& folder) const
{
    int count = 0;
    for (const std::string& path : m_fileFlushes)
        count += Beneath(path, folder);
    return count;
}

} // namespace test
