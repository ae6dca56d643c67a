#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The names an install gives to what exists only while it runs. They all
// begin with one prefix, so that they are recognisable, and they say what
// they hold, so that the next install can put right what a killed one left:
//
//   .humwell-install-<id>-new-<n>   a new file or folder, or new content
//                                   for one that is there, not yet in place
//                                   (a new folder's whole tree is made in
//                                   it, under the final names)
//   .humwell-install-<id>-old-<n>   the old content of a replaced file, kept
//                                   until the install is on the disk
//   .humwell-install-<id>-old-<n>-copy
//                                   the old content being copied, where the
//                                   file system has no hard links; it takes
//                                   the -old- name once it is whole
//   data/.humwell-install-journal   what the running install makes and
//                                   replaces (see install_journal.h)
//
// <id> is random for each install; <n> pairs the two names of one file.

inline constexpr std::string_view kTemporaryNamePrefix = ".humwell-install-";

// A new random id for one install.
std::string NewInstallId();
// Whether `id` has the form NewInstallId gives: 16 lowercase hex digits.
bool IsInstallId(const std::string& id);

std::filesystem::path NewContentName(const std::filesystem::path& folder, const std::string& id,
                                     unsigned n);
std::filesystem::path KeptOldName(const std::filesystem::path& folder, const std::string& id,
                                  unsigned n);
// The name a copy of the old content has until it takes the kept name.
std::filesystem::path UnfinishedCopyName(const std::filesystem::path& keptOld);

// Whether an entry of `id`'s install carries `name` (the last component).
bool IsTemporaryNameOf(const std::filesystem::path& name, const std::string& id);

// What one of `id`'s temporary names stands for: the new content of entry
// `n`, its kept old content, or that content's unfinished copy. Nothing for
// a name of another form (`-new-07`, `-old-1-x`, a number too large), which
// the installer never makes.
enum class TemporaryKind { NewContent, KeptOld, UnfinishedCopy };
struct TemporaryName {
    TemporaryKind kind;
    unsigned n;
};
std::optional<TemporaryName> ParseTemporaryName(const std::filesystem::path& name,
                                                const std::string& id);

// Whether a name could be taken for one of these names, in any letter case
// (as a Windows file system compares them).
bool LooksLikeTemporaryName(std::string_view name);

// The journal of the install running in (or killed in) `installDir`.
std::filesystem::path JournalPath(const std::filesystem::path& installDir);
