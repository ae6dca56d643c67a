/*
 * Lays out the small fixed files and folders around the benchmark's audio tree, stopping at the
 * first failure with an exception that names the path.
 */
#include "bench/bench_package.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

void MakeFolders(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder that already exists sets no error, so repeated calls pass.
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
}

void WriteText(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so the check below also catches late write errors.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

void MakePackageFiles(const fs::path& packageRoot)
{
    MakeFolders(packageRoot / "data");
    MakeFolders(packageRoot / "images");
    WriteText(packageRoot / "humwellinst.info",
              std::string(kBenchAmbience) + "\r\nbench.dat\r\nbench.png\r\n");
    WriteText(packageRoot / "data" / "bench.dat",
              "name=" + std::string(kBenchAmbience) + "\nvolume=0.8\n");
    // 8 << 10 gives 8192 bytes of 'p'.
    WriteText(packageRoot / "images" / "bench.png", std::string(8 << 10, 'p'));
}

fs::path PackageAudio(const fs::path& packageRoot)
{
    return packageRoot / kBenchAmbience;
}

// Deletes no earlier content, so RunOnce removes the folder first.
void MakeHumwellFolder(const fs::path& humwell)
{
    MakeFolders(humwell / "data");
    MakeFolders(humwell / "images");
    MakeFolders(humwell / "audio");
    WriteText(humwell / "data" / "descriptor.lst", "Earlier:earlier.dat\r\n");
}

// Not created here: `cp -r` would nest the source inside an existing folder.
fs::path InstalledAudio(const fs::path& humwell)
{
    return humwell / "audio" / kBenchAmbience;
}
