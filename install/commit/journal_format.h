#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The layout of an install's journal on the disk (install_journal.h): how
// its bytes make records. What each record says, and which records are
// trusted, is journal_record.h's.
//
// A journal is a run of records, each
//
//     +-----------+-------------+-----+-----------------------+
//     | length: 4 | checksum: 4 | tag | payload: length - 1   |
//     +-----------+-------------+-----+-----------------------+
//
// - length: the bytes of the tag and the payload, little-endian; at least
//   1, at most kLargestRecord;
// - checksum: the CRC-32 (zlib's) of the length's 4 bytes followed by the
//   tag and the payload, little-endian;
// - tag: one byte, one of Tag;
// - payload: text, its fields between tabs (journal_record.cpp).
//
// Records are only ever appended, and a power cut can leave any part of
// the last ones, zeros or other bytes in their place: the first record
// that does not fit in what is left, or whose checksum fails, is torn, and
// it and everything after it are not there.
//
// These bytes are what every installer since the format below wrote and
// reads: they never change, so that a journal a killed install of an
// earlier version left is still read.
namespace journal_format {

constexpr std::size_t kHeaderSize = 8; // the length and the checksum
// No record of this installer comes near it (a path is at most 32767
// UTF-16 units on Windows, 4096 bytes on Linux); a larger length is torn.
constexpr std::uint32_t kLargestRecord = 1 << 20;

enum Tag : char {
    kStart = 'I',       // the format, the install's id and its targets: the first record
    kScanFolder = 'S',  // a folder where its temporary names can appear
    kScanTree = 'T',    // a folder in or beneath which they can appear
    kNewEntry = 'N',    // an entry of the commit, new
    kReplacement = 'R', // an entry of the commit that replaces what is there
    kCommitPoint = 'P', // the entry whose rename commits the install (a replacement)
    kReplaced = 'K',    // what a replacement recorded just before replaces
    kCommitted = 'C',   // the install is done
    kUndoing = 'U',     // its undoing has begun
};

// The start record's payload begins with the format and its version.
constexpr char kFormat[] = "humwell-install-journal 3 ";
// The journals that earlier versions wrote, which are not trusted: a
// start of version 2 (identities that a reused inode can match, no
// targets), and version 1's first bytes (records without length or
// checksum).
constexpr char kFormatWithoutTargets[] = "humwell-install-journal 2 ";
constexpr char kUncheckedFormat[] = "Ihumwell-install-journal 1 ";

// A record of `tag` and `payload`, framed.
std::string Framed(Tag tag, const std::string& payload);

// A whole record, read back.
struct Record {
    char tag = 0;
    std::string payload;
};

// The record at `at` in `bytes`, `at` moved past it; nothing (and `at`
// unchanged) where none begins there: the end, or a torn record.
std::optional<Record> ReadRecord(const std::string& bytes, std::size_t& at);

} // namespace journal_format
