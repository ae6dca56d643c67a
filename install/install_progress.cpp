/*
 * Adds up the sizes of the regular files beneath a folder, with an overload whose walk can be cut
 * short by setting an atomic flag.
 */
#include "install/install_progress.h"

#include "install/listed_type.h"

std::uint64_t TreeBytes(const std::filesystem::path& folder)
{
    const std::atomic<bool> never{false};
    return TreeBytes(folder, never);
}

std::uint64_t TreeBytes(const std::filesystem::path& folder, const std::atomic<bool>& stop)
{
    namespace fs = std::filesystem;
    std::uint64_t bytes = 0;
    std::error_code error;
    // A folder that can't be opened gives 0; an error or a raised stop flag ends the walk with the
    // sum reached so far.
    for (fs::recursive_directory_iterator it(folder, error), end;
         !error && it != end && !stop.load(std::memory_order_relaxed);
         it.increment(error)) {
        std::error_code sizeError;
        const fs::file_type type = ListedType(*it, sizeError);
        if (type == fs::file_type::regular) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        } else if (type == fs::file_type::symlink) {
            // libstdc++ on Windows (mingw-w64) would go down a link to a
            // folder.
            it.disable_recursion_pending();
        }
    }
    return bytes;
}
