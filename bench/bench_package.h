#pragma once

#include <filesystem>

// The package and Humwell folders the benchmark installs with and into.
//
// A package holds its description, a small data file and image file and the
// audio folder `kBenchAmbience`, whose tree the benchmark makes itself.
inline constexpr char kBenchAmbience[] = "Bench ambience";

// Writes the package's description, data file and image file into
// `packageRoot` (made if missing); the audio folder is left to the caller.
// Throws std::runtime_error on failure.
void MakePackageFiles(const std::filesystem::path& packageRoot);

// The package's audio folder.
std::filesystem::path PackageAudio(const std::filesystem::path& packageRoot);

// Makes a fresh, empty Humwell folder: data/descriptor.lst with one entry,
// images/ and audio/. Throws std::runtime_error on failure.
void MakeHumwellFolder(const std::filesystem::path& humwell);

// Where an install (and the cp -r it is compared with) puts the audio tree.
std::filesystem::path InstalledAudio(const std::filesystem::path& humwell);
