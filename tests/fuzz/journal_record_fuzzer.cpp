// The journal's records as any bytes may hold them, parsed without a file
// (ParseJournal): parsing never crashes or asserts, what it gives holds
// what journal_checks.h says, and a journal it trusts, written again with
// the writer's own records, is parsed as the same journal.
#include <filesystem>
#include <string>

#include "install/commit/journal_record.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/journal_checks.h"

namespace fs = std::filesystem;

namespace {

// Where the journal is taken to be: nothing is made there.
const fs::path kHumwell = "/humwell";

// The records an install that said what `read` says writes, in the order it
// writes them.
std::string Rewritten(const JournalContents& read)
{
    std::string bytes = StartRecord(kHumwell, read.id, read.targets);
    for (const fs::path& folder : read.scanFolders)
        bytes += ScanFolderRecord(kHumwell, folder);
    for (const fs::path& tree : read.scanTrees)
        bytes += ScanTreeRecord(kHumwell, tree);
    for (const auto& [n, entry] : read.entries)
        bytes += EntryRecord(kHumwell, n, entry.target, entry.made, entry.replaces);
    if (read.committed)
        bytes += CommittedRecord();
    if (read.undoing)
        bytes += UndoingRecord();
    return bytes;
}

bool SameEntries(const JournalContents& a, const JournalContents& b)
{
    if (a.entries.size() != b.entries.size())
        return false;
    for (auto i = a.entries.begin(), j = b.entries.begin(); i != a.entries.end(); ++i, ++j) {
        if (i->first != j->first || i->second.target != j->second.target
            || i->second.made != j->second.made || i->second.replaces != j->second.replaces)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const JournalContents read = ParseJournal(kHumwell, bytes);
    fuzz::CheckJournalContents(read, kHumwell, size);
    if (!read.untrusted.empty() || read.id.empty())
        return 0;

    const std::string again = Rewritten(read);
    const JournalContents reread = ParseJournal(kHumwell, again);
    fuzz::Check(reread.untrusted.empty(), "a journal rewritten is trusted");
    fuzz::Check(reread.wholeBytes == again.size(), "every record rewritten is whole");
    fuzz::Check(reread.id == read.id, "the id is read back");
    fuzz::Check(reread.targets.dataFile == read.targets.dataFile
                    && reread.targets.imageFile == read.targets.imageFile
                    && reread.targets.audioFolder == read.targets.audioFolder,
                "the targets are read back");
    fuzz::Check(reread.scanFolders == read.scanFolders && reread.scanTrees == read.scanTrees,
                "the folders looked through are read back");
    fuzz::Check(SameEntries(reread, read), "the entries are read back");
    fuzz::Check(reread.committed == read.committed && reread.undoing == read.undoing,
                "the commit and the undoing are read back");
    return 0;
}
