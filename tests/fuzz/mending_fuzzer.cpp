// The mending of a killed install, for any journal: it never crashes or
// asserts, nothing outside the Humwell folder it is given changes (also
// through a link inside it that leads out), and inside nothing changes
// that its own install did not make. The Humwell folder holds Humwell's own
// files, a link that leads outside, and what a killed install with the id
// that kFuzzId left: its new audio folder and files under its temporary names. The
// input is the journal.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "install/commit/install_journal.h"
#include "install/commit/killed_install_recovery.h"
#include "install/format/temporary_names.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

// The killed install's id, in the installer's own form.
const char kFuzzId[] = "0123456789abcdef";

fs::path g_root, g_humwell, g_outside;

void Write(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry beneath `folder`, links not followed, but for what the
// killed install made: its audio folder and its temporary names.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        const std::string relative = path.lexically_relative(folder).generic_string();
        if (relative == "audio/Rain" || IsTemporaryNameOf(path.filename(), kFuzzId)
            || path == JournalPath(g_humwell)) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_symlink(status)) {
            entries[relative] = "link to " + fs::read_symlink(path, error).string();
        } else if (fs::is_directory(status)) {
            entries[relative] = "folder";
        } else {
            entries[relative] = "file " + Read(path);
        }
        // The time and permissions do not matter here, the entries do.
    }
    return entries;
}

void MakeFixture()
{
    fs::remove_all(g_root);
    Write(g_outside / "secret.txt", "not Humwell's");
    Write(g_outside / "deep" / "rain.dat", "not Humwell's either");
    Write(g_humwell / "Humwell.exe", "program");
    Write(g_humwell / "data" / "descriptor.lst", "Wind:wind.dat\r\n");
    Write(g_humwell / "data" / "wind.dat", "wind data");
    Write(g_humwell / "images" / "wind.png", "wind image");
    Write(g_humwell / "audio" / "Wind" / "a.wav", "wind audio");
    fs::create_directory_symlink("../../../outside", g_humwell / "audio" / "Wind" / "away");
    // What the killed install left.
    Write(g_humwell / "audio" / "Rain" / "r.wav", "rain audio");
    Write(NewContentName(g_humwell / "data", kFuzzId, 1), "Wind:wind.dat\r\nRain:rain.dat\r\n");
    Write(KeptOldName(g_humwell / "data", kFuzzId, 2), "Wind:wind.dat\r\n");
    Write(NewContentName(g_humwell / "images", kFuzzId, 3), "rain image");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    g_root = fuzz::ScratchFolder() / ("mending-fuzz-" + std::to_string(getpid()));
    g_humwell = g_root / "humwell";
    g_outside = g_root / "outside";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MakeFixture();
    const auto humwellBefore = Snapshot(g_humwell);
    const auto outsideBefore = Snapshot(g_outside);
    Write(JournalPath(g_humwell), std::string(reinterpret_cast<const char*>(data), size));

    MendKilledInstall(g_humwell);

    fuzz::Check(Snapshot(g_outside) == outsideBefore, "nothing outside Humwell's folder changes");
    const auto humwellAfter = Snapshot(g_humwell);
    for (const auto& [path, entry] : humwellBefore) {
        const auto found = humwellAfter.find(path);
        if (found == humwellAfter.end() || found->second != entry) {
            fprintf(stderr, "changed: %s\n", path.c_str());
            fuzz::Check(false, "inside, only what the killed install made changes");
        }
    }
    return 0;
}
