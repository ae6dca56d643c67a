/*
 * Frames a tag and payload as length, checksum and body, and reads such records back one at a
 * time, ReadRecord checking the same CRC that Framed stored.
 */
#include "install/commit/journal_format.h"

#include <zlib.h>

namespace journal_format {

namespace {

void PutLittleEndian(std::string& to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t GetLittleEndian(const std::string& from, std::size_t at)
{
    std::uint32_t value = 0;
    // The cast through unsigned char keeps a byte such as 0x80 from being sign-extended into the
    // higher bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(from[at + i])) << (8 * i);
    return value;
}

// The CRC-32 of the length's bytes, then of the tag and the payload.
std::uint32_t Checksum(const char* length, const char* body, std::size_t bodySize)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(length), 4);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(body), static_cast<uInt>(bodySize));
    return static_cast<std::uint32_t>(crc);
}

} // namespace

std::string Framed(Tag tag, const std::string& payload)
{
    std::string length;
    // An empty payload, as in the undoing record, gives length 1 and a record of 9 bytes.
    PutLittleEndian(length, static_cast<std::uint32_t>(payload.size() + 1));
    std::string body(1, static_cast<char>(tag));
    body += payload;
    std::string record = length;
    PutLittleEndian(record, Checksum(length.data(), body.data(), body.size()));
    return record + body;
}

std::optional<Record> ReadRecord(const std::string& bytes, std::size_t& at)
{
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end.
    if (at > bytes.size() || bytes.size() - at < kHeaderSize)
        return std::nullopt;
    const std::uint32_t length = GetLittleEndian(bytes, at);
    // Length 0 is refused here, or length - 1 below would wrap; the last test keeps Checksum
    // within the bytes there are.
    if (length == 0 || length > kLargestRecord || bytes.size() - at - kHeaderSize < length)
        return std::nullopt;
    const char* const body = bytes.data() + at + kHeaderSize;
    if (Checksum(bytes.data() + at, body, length) != GetLittleEndian(bytes, at + 4))
        return std::nullopt;
    Record record;
    record.tag = body[0];
    record.payload.assign(body + 1, length - 1);
    at += kHeaderSize + length;
    return record;
}

} // namespace journal_format
