#include "install/fs/windows/package_reader_windows.h"

#include <atomic>

namespace fs = std::filesystem;

namespace {

// The reader taken, for every thread: set before the install starts its
// threads and cleared after they ended.
std::atomic<const PackageReader*> g_reader{nullptr};
std::atomic<PackageReader::OpenObserver> g_observer{nullptr};
// How many AsUser impersonate on this thread: only the outermost sets the
// thread's token and puts it back.
thread_local int t_impersonating = 0;

std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Names as NTFS compares them: letter case aside.
bool SameName(const fs::path& a, const fs::path& b)
{
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// `path` by its names alone, without a trailing separator.
fs::path Normal(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

std::unique_ptr<PackageReader> PackageReader::Take(HANDLE process, const fs::path& root,
                                                   std::error_code& error)
{
    HANDLE primary = nullptr;
    if (!::OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, &primary)) {
        error = LastError();
        return nullptr;
    }
    HANDLE token = nullptr;
    const BOOL duplicated = ::DuplicateTokenEx(primary, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                                               SecurityImpersonation, TokenImpersonation, &token);
    error = duplicated ? std::error_code() : LastError();
    ::CloseHandle(primary);
    if (!duplicated)
        return nullptr;
    std::unique_ptr<PackageReader> reader(new PackageReader);
    reader->m_token = token;
    reader->m_root = Normal(root);
    // Tried once now, so that a token this process cannot take fails here,
    // before the install, rather than at the first open of the package.
    if (!::SetThreadToken(nullptr, token)) {
        error = LastError();
        return nullptr;
    }
    if (!::SetThreadToken(nullptr, nullptr)) {
        error = LastError();
        return nullptr;
    }
    const PackageReader* none = nullptr;
    if (!g_reader.compare_exchange_strong(none, reader.get())) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return nullptr;
    }
    error.clear();
    return reader;
}

PackageReader::~PackageReader()
{
    const PackageReader* self = this;
    g_reader.compare_exchange_strong(self, nullptr);
    if (m_token)
        ::CloseHandle(m_token);
}

bool PackageReader::InPackage(const fs::path& path)
{
    const PackageReader* reader = g_reader.load();
    if (!reader)
        return false;
    const fs::path normal = Normal(path);
    auto name = normal.begin();
    for (const fs::path& rootName : reader->m_root) {
        if (name == normal.end() || !SameName(*name, rootName))
            return false;
        ++name;
    }
    return true;
}

PackageReader::AsUser::AsUser(bool package, const fs::path& opened)
{
    const PackageReader* reader = g_reader.load();
    if (!package || !reader)
        return;
    if (t_impersonating == 0 && !::SetThreadToken(nullptr, reader->m_token)) {
        m_error = LastError();
        return;
    }
    ++t_impersonating;
    m_impersonating = true;
    if (const OpenObserver observer = g_observer.load())
        observer(opened);
}

PackageReader::AsUser::~AsUser()
{
    // Should the thread stay the user (the call failing), what it writes
    // into Humwell's folder then fails for the user's rights: the install
    // is undone, never done with rights it should not have.
    if (m_impersonating && --t_impersonating == 0)
        ::SetThreadToken(nullptr, nullptr);
}

void PackageReader::SetOpenObserver(OpenObserver observer)
{
    g_observer = observer;
}
