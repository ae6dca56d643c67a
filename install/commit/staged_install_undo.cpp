#include "install/commit/staged_install.h"

#include <wx/log.h>

#include "install/commit/entry_undo.h"
#include "install/commit/install_committed.h"
#include "install/commit/install_journal.h"
#include "install/copy/file_copy_pool.h"
#include "install/format/temporary_names.h"
#include "install/fs/file_io.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"

// The undo of a staged install that failed or was cancelled: each entry as
// before the install, in the reverse of the commit's order.

namespace fs = std::filesystem;

void StagedInstall::Rollback()
{
    if (m_finished)
        return;
    m_finished = true;
    // Nothing may still be writing into the folders about to be removed.
    if (m_copies)
        m_copies->Stop();
    // Windows removes a folder that another handle holds open only once that
    // handle closes (wine always, Windows where there are no POSIX
    // semantics): the folders held for the install are let go before any
    // is removed. Each entry holds the folder it is in.
    m_held.clear();
    m_lastChanged = nullptr;
    if (CommittedByJournal()) {
        // Past the instant that counts as done: a kill from here on must
        // still be undone, not finished, by the next install.
        if (const std::error_code error = m_journal->RecordUndoing())
            LogCommitFailure(JournalPath(m_journal->InstallDir()), error);
    }
    // In the reverse of the commit's order, the commit point first: at
    // every instant each entry before it in the commit is in place or put
    // back, each after it put back.
    const std::vector<std::size_t> order = CommitOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        Undo(m_entries[*it]);

    // The journal stays while anything is left to undo, for the next install
    // to finish; otherwise it goes once the undoing is on the disk.
    if (!m_journal)
        return;
    if (m_cleanRollback) {
        const std::error_code undoNotDurable = MakeChangesDurable();
        if (!undoNotDurable)
            FinishJournal();
    }
    m_journal = nullptr;
}

void StagedInstall::RemoveLeftover(const HeldFolderPtr& folder, const fs::path& name)
{
    FolderChanged(folder);
    if (const std::error_code error = folder->RemoveTree("remove", name)) {
        LogSystemError(error, wxString::Format("can't remove file '%s'",
                                               DisplayName(folder->ShownPathOf(name))));
        m_cleanRollback = false;
    }
}

EntryOnDisk StagedInstall::OnDisk(const Entry& entry) const
{
    EntryOnDisk onDisk;
    // What the commit kept proves itself by the identity noted as it kept
    // it; anything else there, or nothing, is not what it kept.
    if (entry.keptOld) {
        onDisk.kept = HoldingAt(entry, entry.kept, entry.keptAs, false) == Holding::Expected
            ? KeptName::Proven
            : KeptName::NotProven;
    }
    // Never put in place: whatever has the final name was never the
    // install's, and is as the install found it. In place: another program
    // may have put its own there since. What the commit's rename took from
    // the staged name, swapped there by another program (`foreign`), is
    // not what the install made: it is another's, removed by no undo.
    if (entry.inPlace) {
        std::error_code error;
        if (entry.foreign)
            onDisk.finalName = FinalName::Another;
        else if (!StillMade(entry, EntryName::Final))
            onDisk.finalName = FinalName::Own;
        else if (entry.folder->KindOf(entry.name, error) != EntryKind::Missing || error)
            onDisk.finalName = FinalName::Another;
    }
    // A target gone by the commit was replaced by nothing.
    onDisk.replaces = entry.keptOld;
    onDisk.folderOverLink = entry.folderEntry && entry.keptOld;
    return onDisk;
}

// Each step leaves the entry as the commit's step before it did, so that a
// kill at any point of the undo is mended as a kill in the commit would be
// (by the same rule, entry_undo.h); only the journal's undoing record
// (Rollback) says which way, once the commit point was in place.
void StagedInstall::Undo(Entry& entry)
{
    const HeldFolder& folder = *entry.folder;
    // Every way of undoing changes the target's folder.
    FolderChanged(entry.folder);
    const auto leftAsItIs = [&](const fs::path& name, const char* what) {
        wxLogWarning("%s was left as it is (it is not the one this install %s).",
                     DisplayName(folder.ShownPathOf(name)), what);
        m_cleanRollback = false;
    };
    const auto putBack = [&](bool over) {
        const std::error_code error = over
            ? folder.RenameOver("put back kept old", entry.kept, folder, entry.name)
            : folder.RenameNoReplace("put back kept old", entry.kept, folder, entry.name);
        if (error) {
            LogCommitFailure(folder.ShownPathOf(entry.name), error);
            m_cleanRollback = false;
        }
    };
    switch (UndoOf(OnDisk(entry))) {
    case UndoStep::Nothing:
        break;
    case UndoStep::RemoveFinal:
        // Now the new entry has the final name, nothing is kept (it was new,
        // or its target was gone by the commit); a kill here is mended by
        // removing it, its identity proven.
        RemoveLeftover(entry.folder, entry.name);
        break;
    case UndoStep::PutBackOver:
        // Now the new content has the final name and the old one is under
        // -old-n; a kill here is mended by renaming -old-n back over it.
        putBack(true);
        break;
    case UndoStep::RemoveFinalThenPutBack:
        // Now the new folder has the final name and the link is under
        // -old-n; a kill here is mended by removing the folder (its identity
        // proven), a kill after that by renaming -old-n back.
        RemoveLeftover(entry.folder, entry.name);
        putBack(false);
        break;
    case UndoStep::PutBackIntoFreeName:
        // Now the link is under -old-n and the final name is free (the new
        // folder did not follow, or is gone); a kill here is mended by
        // renaming -old-n back.
        putBack(false);
        break;
    case UndoStep::LeaveKept:
        leftAsItIs(entry.kept, "kept");
        break;
    case UndoStep::LeaveFinal:
        // Since the commit, another program may have put its own there.
        leftAsItIs(entry.name, "made");
        break;
    }
    if (entry.inPlace)
        return; // the new entry has left its staged name
    // Now what was made is under -new-n alone; a kill here is mended by
    // removing it. Only what the install made goes: another program that
    // can write in the folder may have moved it away and given its name to
    // an entry of Humwell's.
    const Holding staged = HoldingAt(entry, entry.staged, entry.made, entry.folderEntry);
    if (staged == Holding::Other)
        leftAsItIs(entry.staged, "made");
    else if (staged == Holding::Expected)
        RemoveLeftover(entry.folder, entry.staged);
    // Now the entry is as before the install: the old one has its final name
    // again, nothing is under -old-n or -new-n.
}

bool StagedInstall::CommittedByJournal() const
{
    return m_journal
        && InstallCommitted(m_journal->Recorded(),
                            [this](unsigned n) { return n < m_entries.size() && m_entries[n].inPlace; });
}
