/*
 * Settles what a killed install left in a folder, working from its journal. The journal is read
 * once, and Done decides from it and from the names still on the disk whether to finish or undo.
 * That decision is recorded before a Mending object changes anything; the object then restores,
 * removes and sweeps up names in turn. Its steps share one success flag, and once a step clears it
 * the journal is not removed.
 */
#include "install/killed_install_recovery.h"

#include <optional>
#include <vector>

#include <wx/log.h>

#include "install/change_observer.h"
#include "install/display_name.h"
#include "install/file_io.h"
#include "install/install_journal.h"
#include "install/listed_type.h"
#include "install/system_error_log.h"
#include "install/temporary_names.h"

namespace fs = std::filesystem;

namespace {

class Mending {
public:
    explicit Mending(const JournalContents& journal) : m_journal(journal) {}

    void PutBackReplacedFiles()
    {
        // Highest n first, so the list, the install's last replacement, gets its old content back
        // before the other files.
        for (auto it = m_journal.replacements.rbegin(); it != m_journal.replacements.rend(); ++it) {
            const fs::path kept = KeptOldName(it->second.parent_path(), m_journal.id, it->first);
            if (!Exists(kept))
                continue; // not replaced yet, or put back already
            NoteChange("put back kept old");
            if (const std::error_code error = RenameOver(kept, it->second)) {
                LogSystemError(error, wxString::Format("can't restore file '%s'",
                                                       DisplayName(it->second)));
                m_ok = false;
            } else {
                ++m_restored;
            }
        }
    }

    void RemoveMadeEntries()
    {
        // Walks back from the newest entry. Remove skips what is already gone, so a repeated
        // mending can run through the same records.
        for (auto it = m_journal.made.rbegin(); it != m_journal.made.rend(); ++it)
            Remove(*it);
    }

    // Whatever still carries one of the install's temporary names.
    void RemoveTemporaryNames()
    {
        for (const fs::path& folder : m_journal.scanFolders)
            RemoveTemporaryNamesIn(folder, false);
        for (const fs::path& tree : m_journal.scanTrees)
            RemoveTemporaryNamesIn(tree, true);
    }

    void FlushAndForget(const fs::path& installDir, InstallJournal& record)
    {
        if (!m_ok)
            return;
        std::vector<fs::path> used = m_journal.scanFolders;
        used.insert(used.end(), m_journal.scanTrees.begin(), m_journal.scanTrees.end());
        used.push_back(installDir / "data");
        // A recorded folder may just have been removed, so each path climbs to its nearest
        // existing ancestor: with /h/data/new gone, /h/data is flushed instead. has_relative_path
        // ends the climb at the root.
        for (fs::path& path : used) {
            while (!Exists(path) && path.has_relative_path())
                path = path.parent_path();
        }
        // The changes must be on the disk before the journal goes; otherwise a power loss could
        // leave them half done with nothing to mend from.
        std::error_code error = FlushFileSystems(used);
        if (!error)
            error = record.Finish();
        if (error) {
            LogSystemError(error, wxString::Format("can't remove file '%s'",
                                                   DisplayName(JournalPath(installDir))));
            m_ok = false;
        }
    }

    bool ok() const { return m_ok; }
    unsigned restored() const { return m_restored; }
    unsigned removed() const { return m_removed; }

private:
    static bool Exists(const fs::path& path)
    {
        // symlink_status looks at the link itself, so a link whose target is missing still counts
        // as existing.
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    }

    void Remove(const fs::path& path)
    {
        if (!Exists(path))
            return;
        NoteChange("remove");
        if (const std::error_code error = RemoveTree(path)) {
            LogSystemError(error, wxString::Format("can't remove file '%s'", DisplayName(path)));
            m_ok = false;
        } else {
            ++m_removed;
        }
    }

    void RemoveTemporaryNamesIn(const fs::path& folder, bool beneath)
    {
        std::error_code error;
        // A link to a folder has the type symlink here, so it is not entered; a missing folder is
        // passed over silently.
        if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
            return;
        // Matches are gathered first and removed after the loop, so deletions don't disturb the
        // listing. A matching folder goes whole and is not descended into.
        std::vector<fs::path> found, folders;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (IsTemporaryNameOf(it->path(), m_journal.id))
                found.push_back(it->path());
            else if (beneath && ListedType(*it, error) == fs::file_type::directory)
                folders.push_back(it->path());
        }
        if (error) {
            LogSystemError(error, wxString::Format("Can not enumerate files in directory '%s'",
                                                   DisplayName(folder)));
            m_ok = false;
        }
        for (const fs::path& leftover : found)
            Remove(leftover);
        for (const fs::path& below : folders)
            RemoveTemporaryNamesIn(below, true);
    }

    const JournalContents& m_journal;
    bool m_ok = true;
    unsigned m_restored = 0, m_removed = 0;
};

// The install is done from the instant its last replacement (the list) is
// in place: the new content's name is gone and the old content is kept.
bool Done(const JournalContents& journal)
{
    if (journal.committed)
        return true;
    if (journal.undoing || journal.replacements.empty())
        return false;
    // The greatest n is the last replacement. Say it is 3: if the kept old name and the new
    // content's name for 3 both exist, the kill came before the new content was moved in, so the
    // install is undone.
    const auto& [n, target] = *journal.replacements.rbegin();
    std::error_code error;
    return fs::exists(fs::symlink_status(KeptOldName(target.parent_path(), journal.id, n), error))
        && !fs::exists(fs::symlink_status(NewContentName(target.parent_path(), journal.id, n), error));
}

} // namespace

bool MendKilledInstall(const fs::path& installDir)
{
    const std::optional<JournalContents> journal = ReadJournal(installDir);
    if (!journal)
        return true;
    Mending mending(*journal);
    const bool done = Done(*journal);
    InstallJournal record;
    std::error_code error = record.Resume(installDir, journal->wholeBytes);
    // An empty id means the start record never reached the disk. That record is flushed before the
    // first change, so there is no decision to keep.
    if (!error && !journal->id.empty()) {
        // The decision reaches the disk before the first change: mending
        // changes what Done reads, and a mending killed half-way must be
        // carried on the same way.
        error = done ? record.RecordCommitted() : record.RecordUndoing();
    }
    if (error) {
        LogSystemError(error, wxString::Format("can't open file '%s'",
                                               DisplayName(JournalPath(installDir))));
        return false;
    }
    // Old versions must be put back before RemoveTemporaryNames runs, since it deletes files still
    // under a kept name. After a finished install that deletion is what is wanted, so both undo
    // steps are skipped.
    if (!done) {
        mending.PutBackReplacedFiles();
        mending.RemoveMadeEntries();
    }
    mending.RemoveTemporaryNames();
    mending.FlushAndForget(installDir, record);

    if (done) {
        wxLogWarning("An earlier install into %s was stopped after it had finished; %u files it "
                     "no longer needed have been removed.",
                     DisplayName(installDir), mending.removed());
    } else {
        wxLogWarning("An earlier install into %s was stopped before it had finished, and has "
                     "been undone: %u earlier files put back, %u files and folders removed.",
                     DisplayName(installDir), mending.restored(), mending.removed());
    }
    return mending.ok();
}
