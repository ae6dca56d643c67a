#include "install/fs/listed_type.h"

#include "install/fs/file_io.h"

namespace fs = std::filesystem;

fs::file_type ListedType(const fs::directory_entry& entry, std::error_code& error)
{
#ifdef _WIN32
    // The listing tells nothing of links there, and libstdc++'s
    // std::filesystem follows them.
    if (IsLink(entry.path(), error))
        return fs::file_type::symlink;
    if (error)
        return fs::file_type::none;
#endif
    // symlink_status() would ask the file system every time; these use the
    // type the listing delivered.
    if (entry.is_symlink(error))
        return fs::file_type::symlink;
    if (error)
        return fs::file_type::none;
    if (entry.is_regular_file(error))
        return fs::file_type::regular;
    if (error)
        return fs::file_type::none;
    if (entry.is_directory(error))
        return fs::file_type::directory;
    return error ? fs::file_type::none : entry.symlink_status(error).type();
}
