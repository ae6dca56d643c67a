#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

// The size each regular file of a package had when the room check measured
// it, by the file's volume and number (st_dev and st_ino), which the copy's
// open of the file gives for nothing: the copy reads a file only where it is
// one the check measured, of the size it had then. A file swapped in since
// (a sparse giant, say) has another number; one that grew has another size.
class MeasuredSizes {
public:
    void Add(std::uint64_t volume, std::uint64_t file, std::uint64_t size)
    {
        m_sizes[Key{volume, file}] = size;
    }
    void Merge(const MeasuredSizes& other)
    {
        m_sizes.insert(other.m_sizes.begin(), other.m_sizes.end());
    }
    // Whether the file `file` on `volume`, `size` bytes as it is opened now,
    // is one measured with that size.
    bool Matches(std::uint64_t volume, std::uint64_t file, std::uint64_t size) const
    {
        const auto it = m_sizes.find(Key{volume, file});
        return it != m_sizes.end() && it->second == size;
    }
    std::size_t Count() const { return m_sizes.size(); }

private:
    struct Key {
        std::uint64_t volume, file;
        bool operator==(const Key& other) const
        {
            return volume == other.volume && file == other.file;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const
        {
            return static_cast<std::size_t>(key.file * 0x9E3779B97F4A7C15ull ^ key.volume);
        }
    };
    std::unordered_map<Key, std::uint64_t, KeyHash> m_sizes;
};
