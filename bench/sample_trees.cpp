/*
 * Builds the benchmark's folder trees on disk, predicts their footprint, and counts, reads and
 * probes trees already there. Both makers lay down folders first, then draw content from one
 * seeded stream that runs on from file to file, so the same shape gives the same tree on each run
 * while its files differ from each other. They return what they really wrote, which is less than
 * the shape asks for when `stop` cut the work short. System failures surface as exceptions, and
 * the partly made tree stays on disk.
 */
#include "bench/sample_trees.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kWriteBuffer = 1 << 20;

// Takes the reason from errno as it stands at the call, so errno has to still hold the failed
// call's value by then.
std::runtime_error SystemFailure(const std::string& what, const fs::path& path)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// splitmix64: fast, and every 8 bytes differ from the ones before.
class RandomBytes {
public:
    explicit RandomBytes(std::uint64_t start) : m_state(start) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Whole 8-byte values first, then the front of one more for the tail: size 10 uses two values
    // and drops six bytes of the second.
    void Fill(char* data, std::size_t size)
    {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t value = Next();
            std::memcpy(data + i, &value, 8);
        }
        if (i < size) {
            const std::uint64_t value = Next();
            std::memcpy(data + i, &value, size - i);
        }
    }
private:
    std::uint64_t m_state;
};

// `buffer` must hold kWriteBuffer bytes; its old content is overwritten. A file of 3000000 bytes
// goes out as pieces of 1048576, 1048576 and 902848. An existing file is truncated first.
void WriteFile(const fs::path& path, std::uint64_t size, RandomBytes& random, char* buffer)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw SystemFailure("cannot create", path);
    while (size > 0) {
        const std::size_t piece = size < kWriteBuffer ? std::size_t(size) : kWriteBuffer;
        random.Fill(buffer, piece);
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped; an interruption by a signal is simply retried.
        while (done < piece) {
            const ssize_t written = ::write(fd, buffer + done, piece - done);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                // close may change errno, and SystemFailure reads it afterwards.
                const int saved = errno;
                ::close(fd);
                errno = saved;
                throw SystemFailure("cannot write", path);
            }
            done += std::size_t(written);
        }
        size -= piece;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // writing.
    if (::close(fd) != 0)
        throw SystemFailure("cannot write", path);
}

void MakeFolder(const fs::path& path)
{
    std::error_code error;
    // Makes one level only, so callers must create parents before children. A folder that already
    // exists is no error.
    fs::create_directory(path, error);
    if (error)
        throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
}

// Zero-padded to five digits, so that names sort in number order up to 99999: "large-", 3, ".bin"
// gives "large-00003.bin".
std::string Numbered(const char* prefix, unsigned number, const char* suffix = "")
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%05u%s", prefix, number, suffix);
    return text;
}

// Rounds up to whole blocks: 0 stays 0, 1 and 4096 give 4096, 4097 gives 8192.
std::uint64_t Blocks(std::uint64_t bytes)
{
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

} // namespace

TreeSize EstimatedFootprint(const LargeTreeShape& shape)
{
    TreeSize size;
    size.files = shape.files;
    size.folders = 1;
    size.bytes = Blocks(shape.totalBytes / shape.files) * shape.files + kBlock;
    return size;
}

TreeSize EstimatedFootprint(const SmallTreeShape& shape)
{
    TreeSize size;
    size.files = shape.files;
    const std::uint64_t perLevel = shape.foldersPerLevel;
    // The root, then for each branch its own folder, the middle ones and the leaves: with 4
    // branches and 10 per level, 1 + 4 * (1 + 10 + 100) = 445. MakeSmallTree creates the same
    // number.
    size.folders = 1 + shape.branches * (1 + perLevel + perLevel * perLevel);
    // Sizes are drawn evenly between the limits, so their midpoint stands for each file: 1024 and
    // 65536 give 33280, rounded up to 36864, and the extra block makes 40960.
    const std::uint64_t averageFile = Blocks((std::uint64_t(shape.minBytes) + shape.maxBytes) / 2)
        + kBlock;
    size.bytes = size.files * averageFile + size.folders * kBlock;
    return size;
}

TreeSize MakeLargeTree(const fs::path& root, const LargeTreeShape& shape, const volatile int& stop)
{
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    RandomBytes random(0x5eed1a26e);
    MakeFolder(root);
    TreeSize made;
    made.folders = 1;
    // Integer division: a remainder is dropped, so the files are all the same size and may sum to
    // slightly less than totalBytes.
    const std::uint64_t each = shape.totalBytes / shape.files;
    for (unsigned i = 0; i < shape.files && !stop; ++i) {
        WriteFile(root / Numbered("large-", i, ".bin"), each, random, buffer.get());
        ++made.files;
        made.bytes += each;
    }
    return made;
}

TreeSize MakeSmallTree(const fs::path& root, const SmallTreeShape& shape, const volatile int& stop)
{
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    RandomBytes random(0x5eed5a11);
    MakeFolder(root);
    TreeSize made;
    made.folders = 1;
    // The leaf folders, branch by branch, so that each branch gets its share.
    std::vector<fs::path> leaves;
    // `stop` is not looked at here: the folder skeleton is always completed, and only the files
    // are cut short.
    for (unsigned branch = 0; branch < shape.branches; ++branch) {
        const fs::path branchFolder = SmallTreeBranch(root, branch);
        MakeFolder(branchFolder);
        ++made.folders;
        for (unsigned a = 0; a < shape.foldersPerLevel; ++a) {
            const fs::path middle = branchFolder / Numbered("d", a);
            MakeFolder(middle);
            ++made.folders;
            for (unsigned b = 0; b < shape.foldersPerLevel; ++b) {
                leaves.push_back(middle / Numbered("d", b));
                MakeFolder(leaves.back());
                ++made.folders;
            }
        }
    }
    const std::uint64_t leavesPerBranch = leaves.size() / shape.branches;
    // The + 1 makes maxBytes itself reachable: 1024 to 65536 is 64513 possible sizes.
    const std::uint32_t spread = shape.maxBytes - shape.minBytes + 1;
    for (unsigned i = 0; i < shape.files && !stop; ++i) {
        // Files go to the branches in turn and within a branch to its leaves in
        // turn; a few sit one level up, beside the leaf folders.
        const unsigned branch = i % shape.branches;
        const unsigned inBranch = i / shape.branches;
        // `leaves` holds each branch's leaves in one run, so branch * leavesPerBranch is where a
        // branch starts. With the default shape, i = 69 gives branch 1 and inBranch 17, hence leaf
        // 117; as 17 % 17 is 0, the file lands in that leaf's parent, branch00001/d00001.
        const fs::path& leaf = leaves[branch * leavesPerBranch + inBranch % leavesPerBranch];
        const fs::path folder = inBranch % 17 == 0 ? leaf.parent_path() : leaf;
        // Size and content come from the same stream, so changing the order of these draws changes
        // every later file.
        const std::uint64_t size = shape.minBytes + random.Next() % spread;
        WriteFile(folder / Numbered("clip-", i, ".wav"), size, random, buffer.get());
        ++made.files;
        made.bytes += size;
    }
    return made;
}

// MakeSmallTree names its branches through this too, so the two can't disagree.
fs::path SmallTreeBranch(const fs::path& root, unsigned index)
{
    return root / Numbered("branch", index);
}

TreeSize MeasureTree(const fs::path& root)
{
    TreeSize size;
    // The iterator doesn't yield the root itself; counting it here matches the makers' totals.
    // Bytes are file lengths, not the whole blocks that EstimatedFootprint counts.
    size.folders = 1;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        if (fs::is_directory(status)) {
            ++size.folders;
        } else if (fs::is_regular_file(status)) {
            ++size.files;
            size.bytes += entry.file_size();
        }
    }
    return size;
}

void ReadWholeTree(const fs::path& root)
{
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!fs::is_regular_file(entry.symlink_status()))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw SystemFailure("cannot read", entry.path());
        ssize_t got;
        // The data is thrown away; reading it is what brings the pages into the cache.
        while ((got = ::read(fd, buffer.get(), kWriteBuffer)) > 0) {
        }
        ::close(fd);
    }
}

double ResidentShare(const fs::path& root)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::uint64_t pages = 0, resident = 0;
    std::vector<unsigned char> map;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!fs::is_regular_file(entry.symlink_status()))
            continue;
        const std::uint64_t size = entry.file_size();
        // mmap refuses a length of zero, and an empty file has no pages to count.
        if (size == 0)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw SystemFailure("cannot read", entry.path());
        // The mapping outlives the descriptor, and making it reads no file data, so the probe
        // doesn't warm the cache it measures.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED)
            throw SystemFailure("cannot map", entry.path());
        // One byte of `map` per page, the last partial page included: 10000 bytes in 4096-byte
        // pages make 3.
        const std::size_t count = std::size_t((size + page - 1) / page);
        map.assign(count, 0);
        if (::mincore(mapped, size, map.data()) != 0) {
            ::munmap(mapped, size);
            throw SystemFailure("cannot ask about the pages of", entry.path());
        }
        ::munmap(mapped, size);
        pages += count;
        // Only the lowest bit says whether a page is resident; the other bits are reserved.
        for (unsigned char state : map)
            resident += state & 1;
    }
    // A tree without any pages counts as fully resident, which also avoids dividing by zero.
    return pages ? double(resident) / double(pages) : 1.0;
}
