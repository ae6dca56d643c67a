#pragma once

// The checks before an install's first change, in the order the install
// makes them, and where each part of the package goes once they have passed.
// Each returns the Problem that refuses the install, or none.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "install/checks/free_space_check.h"
#include "install/format/package_description.h"
#include "install/names/problem.h"

// Where each part of the package comes from and goes to.
struct InstallPaths {
    std::filesystem::path dataFrom, dataTo;
    std::filesystem::path imageFrom, imageTo;
    std::filesystem::path audioFrom, audioTo;
    std::filesystem::path descriptorList;
};

// The package description, the package's three parts and Humwell's
// folders, and where everything goes (`description` and `paths` are set as
// far as the checks got); the names in the audio tree only with
// `audioTree`, as that walks the whole tree.
Problem CheckAndLocate(const std::filesystem::path& packageRoot,
                       const std::filesystem::path& installDir, PackageDescription& description,
                       InstallPaths& paths, bool audioTree = true);

// Whether each file system written to has room for what the install will
// add to it (RoomCount): `entryBytes` is the length of the list's new line,
// `totalBytes` is set to what the copy will count, `audio` to the audio tree
// as measured, and `rooms`, where given, to what each file system needs and
// has.
Problem CheckRoom(const InstallPaths& paths, std::size_t entryBytes, std::uint64_t& totalBytes,
                  CopiedTreeSize& audio, std::vector<RoomOnFileSystem>* rooms = nullptr);

#ifdef _WIN32
// Whether another program holds open a file of Humwell's that the install
// would replace (a running Humwell holds its audio files so): Windows would
// rename nothing over it, and the commit would fail only after the whole
// copy. The list is replaced by every install, with the same bytes when
// the ambience is on it already: its rename is the install's commit point.
Problem CheckFilesInUse(const std::filesystem::path& installDir, const InstallPaths& paths);
#endif
