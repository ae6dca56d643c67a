#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The few file operations that need the platform's own calls: exclusive
// creation (so that an existing file is never truncated) and the fastest
// way the platform has to copy a file's contents.

// Called after each piece of a copy with the number of bytes in that piece.
// Returning false stops the copy.
using ByteCounter = std::function<bool(std::uint64_t)>;

// Copies the regular file `from` to `to`, which is created and must not
// exist yet: an existing `to` gives std::errc::file_exists and is left
// alone. The new file gets the source's permissions (less the umask). On
// any other failure `to` is removed again, so no partial file remains. A
// copy that `onPiece` stopped gives std::errc::operation_canceled.
std::error_code CopyFileContents(const std::filesystem::path& from,
                                 const std::filesystem::path& to,
                                 const ByteCounter& onPiece);

// Writes `bytes` to the new file `to` (std::errc::file_exists if it is
// there already) with the permissions of `permissionsOf`, and flushes it to
// the disk before returning. On failure `to` is removed again.
std::error_code WriteNewFile(const std::filesystem::path& to, std::string_view bytes,
                             const std::filesystem::path& permissionsOf);

// The whole file, byte for byte; nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// The folder that holds the running executable, as a full path.
std::filesystem::path ExecutableDirectory();
