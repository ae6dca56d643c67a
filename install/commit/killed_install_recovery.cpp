#include "install/commit/killed_install_recovery.h"

#include <map>
#include <optional>
#include <vector>

#include <wx/log.h>

#include "install/commit/install_committed.h"
#include "install/commit/install_journal.h"
#include "install/format/path_below.h"
#include "install/format/temporary_names.h"
#include "install/fs/change_observer.h"
#include "install/fs/entry_author.h"
#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/fs/held_folder.h"
#include "install/names/display_name.h"
#include "install/names/system_error_log.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

enum class Made {
    No,         // another entry, or none
    Yes,        // the very entry the killed install made
    Unprovable, // its file system gives nothing that a reused inode does not keep
};

// Whether `identity`, read from an entry, is the one the killed install
// recorded as `made`: the whole identity, birth time or generation too,
// since an inode freed by the user's removal can be handed to his next new
// entry at once.
Made Compare(const FileIdentity& identity, const FileIdentity& made)
{
    if (!made.Provable() || !identity.Provable())
        return identity.volume == made.volume && identity.file == made.file ? Made::Unprovable
                                                                            : Made::No;
    return identity == made ? Made::Yes : Made::No;
}

// Whether `name` in the held folder `folder` is the very entry the killed
// install made.
Made IsMadeIn(const HeldFolder& folder, const fs::path& name, const FileIdentity& made)
{
    FileIdentity identity;
    return IdentityAt(folder, name, identity) ? Made::No : Compare(identity, made);
}

// The same of `path`, looked at in its folder as held (Humwell's top
// folders as the install holds them), never through a link.
Made IsMade(const fs::path& path, const FileIdentity& made)
{
    std::error_code error;
    const HeldFolderPtr folder = HeldFolder::OpenParentOf(path, error);
    return folder ? IsMadeIn(*folder, path.filename(), made) : Made::No;
}

// Whether `entry` was born no earlier than `journal`, the killed install's
// journal: made while that install ran, not an entry of before that took a
// temporary name since. Birth times only (file_identity.h): a generation
// tells nothing of when.
bool BornSince(const FileIdentity& entry, const FileIdentity& journal)
{
    if (!entry.Has(IdentityProof::BirthTime) || !journal.Has(IdentityProof::BirthTime))
        return false;
    return entry.stamp > journal.stamp
        || (entry.stamp == journal.stamp && entry.stampFraction >= journal.stampFraction);
}

bool ExistsIn(const HeldFolder& folder, const fs::path& name)
{
    std::error_code error;
    return folder.KindOf(name, error) != EntryKind::Missing || error;
}

class Mending {
public:
    Mending(const fs::path& installDir, const JournalContents& journal)
        : m_installDir(installDir), m_journal(journal)
    {
    }

    // In the reverse of the commit's order (the commit point first, then
    // the others from the last staged): each kept old version goes back,
    // each entry that has its final name and is provably the install's own
    // goes. Each is reached from the top folders without following a link,
    // and changed relative to the folder that holds it.
    void UndoEntries()
    {
        std::vector<std::map<unsigned, JournalEntry>::const_iterator> order;
        if (m_journal.commitPoint) {
            const auto commitPoint = m_journal.entries.find(*m_journal.commitPoint);
            if (commitPoint != m_journal.entries.end())
                order.push_back(commitPoint);
        }
        for (auto it = m_journal.entries.end(); it != m_journal.entries.begin();) {
            --it;
            if (it->first != m_journal.commitPoint)
                order.push_back(it);
        }
        for (const auto& it : order) {
            const JournalEntry& entry = it->second;
            const HeldFolderPtr folder = Reach(entry.target.parent_path());
            if (!folder) {
                LeftAlone(entry.target, "a folder on its way is a link");
                continue;
            }
            const fs::path name = entry.target.filename();
            const fs::path kept = KeptOldName({}, m_journal.id, it->first);
            const Made isMade = IsMadeIn(*folder, name, entry.made);
            const bool made = isMade == Made::Yes;
            if (ExistsIn(*folder, kept)
                && !Proved(*folder, kept, entry.replaced ? &*entry.replaced : nullptr,
                           entry.replaces)) {
                // Another user who can write in the folder may have put it
                // there: it is not put over the final name, and what that
                // name holds stays too.
                LeftAlone(entry.target.parent_path() / kept,
                          "it is not provably what the earlier install kept there");
            } else if (ExistsIn(*folder, kept)) {
                // A folder that replaced a link cannot be renamed over.
                std::error_code error;
                if (made && folder->KindOf(name, error) == EntryKind::Folder)
                    Remove(*folder, name);
                m_flushes.FolderChanged(folder->Path());
                if (const std::error_code error =
                        folder->RenameOver("put back kept old", kept, *folder, name)) {
                    LogSystemError(error, wxString::Format("can't restore file '%s'",
                                                           DisplayName(entry.target)));
                    m_ok = false;
                } else {
                    ++m_restored;
                }
            } else if (entry.replaces) {
                // Its old version is gone (put back already, or never kept):
                // what is under the final name may be the user's own.
            } else if (made) {
                Remove(*folder, name);
            } else if (isMade == Made::Unprovable) {
                LeftAlone(entry.target, "its file system cannot prove it the one the earlier "
                                        "install made");
            } else if (ExistsIn(*folder, name)) {
                // Not made by the killed install (a user's own file, made
                // after the kill): it stays.
                LeftAlone(entry.target, "it is not the one the earlier install made");
            }
        }
    }

    // Whatever still carries one of the install's temporary names; nothing
    // once something could not be put back: a kept old version among them
    // stays for the next install to put back.
    void RemoveTemporaryNames()
    {
        if (!m_ok)
            return;
        for (const fs::path& folder : m_journal.scanFolders)
            RemoveTemporaryNamesIn(folder, false);
        for (const fs::path& tree : m_journal.scanTrees)
            RemoveTemporaryNamesIn(tree, true);
    }

    void FlushAndForget(InstallJournal& record)
    {
        if (!m_ok)
            return;
        std::vector<fs::path> used = m_journal.scanFolders;
        used.insert(used.end(), m_journal.scanTrees.begin(), m_journal.scanTrees.end());
        used.push_back(m_installDir / "data");
        for (fs::path& path : used) {
            while (!Exists(path) && path.has_relative_path())
                path = path.parent_path();
        }
        // On a file system whose syncfs cannot be trusted, each folder
        // changed is flushed by itself, those deep in the scanned trees too.
        for (const fs::path& path : used)
            m_flushes.FolderChanged(path);
        std::error_code error = m_flushes.MakeDurable();
        if (!error)
            error = record.Finish();
        if (error) {
            LogSystemError(error, wxString::Format("can't remove file '%s'",
                                                   DisplayName(JournalPath(m_installDir))));
            m_ok = false;
        }
    }

    // Whether `name` in `folder`, under one of the killed install's
    // temporary names, is provably what that install made or kept there,
    // never an entry another user moved to that name: its identity is the
    // one the journal recorded for it (`recorded`; where its file system
    // proves no identity, the same numbers and an owner the journal's
    // author trusts), or it was born while that install ran and belongs to
    // its user (the new content whose record a kill cut off, a kept copy),
    // which no rename of an older entry and no entry of another user's is.
    //
    // On Windows, whose identities carry no birth time, what only that
    // would prove (`ownerOnWindows`: the new content a kill cut off from its
    // record, the one numbered after the last recorded, as each entry is
    // recorded as soon as it is made and in order; a kept copy of a
    // recorded replacement, or its unfinished copy) proves itself by
    // belonging to the installing user or Administrators. Another user can
    // move an entry of theirs there only with the DELETE right on it, which
    // a folder's inherited rights give on its whole tree, so that he could
    // remove it himself.
    //
    // On POSIX the owner of the top folder the entry lies in (data, images
    // or audio) counts as its user too: an install run as root gives what it
    // makes, and a kept copy of a file of his, to him (HeldFolder::OwnerOfNew),
    // while its journal stays root's. That trusts him with nothing he cannot
    // do himself: as that folder's owner he may rename or remove any entry
    // in it, a sticky bit notwithstanding, and so put a folder of his own in
    // the place of any folder below it; what the mending does to an entry
    // it takes for the install's (removing it, or renaming it over the
    // final name in its folder) stays within the folders held below his.
    // The journal, which says what to change, is trusted from its author
    // alone.
    bool Proved(const HeldFolder& folder, const fs::path& name, const FileIdentity* recorded,
                bool ownerOnWindows = false) const
    {
        FileIdentity identity;
        EntryAuthor author;
        if (IdentityAt(folder, name, identity)
            || AuthorAt(folder.Handle(), name, author, folder.Top().Handle()))
            return false;
        const bool trusted = author.trusted || author.ownsItsTop;
        const Made made = recorded ? Compare(identity, *recorded) : Made::No;
        if (made == Made::Yes)
            return true;
        if (made == Made::Unprovable && trusted)
            return true;
#ifdef _WIN32
        if (ownerOnWindows && trusted)
            return true;
#else
        (void)ownerOnWindows;
#endif
        return trusted && BornSince(identity, m_journal.file);
    }

    bool ok() const { return m_ok; }
    unsigned restored() const { return m_restored; }
    unsigned removed() const { return m_removed; }

    // One line for the entries left alone beyond the first few named: a
    // journal of many records (another user's, at its size limit) gives a
    // short log, not a line per record.
    void SumUpLeftAlone() const
    {
        if (m_leftAlone > kNamedLeftAlone)
            wxLogWarning("%u more entries the earlier install recorded were left as they are.",
                         m_leftAlone - kNamedLeftAlone);
    }

private:
    static constexpr unsigned kNamedLeftAlone = 10;

    void LeftAlone(const fs::path& path, const char* why)
    {
        if (++m_leftAlone <= kNamedLeftAlone)
            wxLogWarning("%s was left as it is (%s).", DisplayName(path), why);
    }

    // The folder `path` (in Humwell's folder, as the journal's paths are),
    // reached through Humwell's own top folder, which may be a link, and
    // below it without following any: nothing where a folder on the way is
    // a link, or is not there.
    HeldFolderPtr Reach(const fs::path& path)
    {
        const std::optional<PathBelow> below = SplitBelow(m_installDir, path);
        if (!below || below->first == ".")
            return nullptr;
        std::error_code error;
        HeldFolderPtr& top = m_tops[below->first];
        if (!top)
            top = HeldFolder::OpenTop(m_installDir / below->first, error);
        if (!top)
            return nullptr;
        return HeldFolder::OpenPathBelow(top, below->rest, error);
    }

    void Remove(const HeldFolder& folder, const fs::path& name)
    {
        if (!ExistsIn(folder, name))
            return;
        m_flushes.FolderChanged(folder.Path());
        if (const std::error_code error = folder.RemoveTree("remove", name)) {
            LogSystemError(error, wxString::Format("can't remove file '%s'",
                                                   DisplayName(folder.ShownPathOf(name))));
            m_ok = false;
        } else {
            ++m_removed;
        }
    }

    // `folder`: the folder the journal names; below it nothing is followed.
    void RemoveTemporaryNamesIn(const fs::path& folder, bool beneath)
    {
        if (const HeldFolderPtr held = Reach(folder))
            RemoveTemporaryNamesIn(held, beneath);
    }

    // Walked by a stack of the folders on the way and the names still to
    // look into in each, never by calls of its own, and no deeper than any
    // install goes (kDeepestTreeWalked): a tree another user made deeper
    // beneath holds none of its names.
    void RemoveTemporaryNamesIn(const HeldFolderPtr& top, bool beneath)
    {
        struct Level {
            HeldFolderPtr folder;
            std::vector<fs::path> folders;
            std::size_t next = 0;
        };
        std::vector<Level> way;
        way.push_back({top, RemoveTemporaryNamesOnlyIn(*top, beneath)});
        while (!way.empty()) {
            Level& level = way.back();
            if (level.next == level.folders.size()) {
                way.pop_back();
                continue;
            }
            const fs::path& name = level.folders[level.next++];
            std::error_code openError;
            HeldFolderPtr inner = HeldFolder::OpenBelow(level.folder, name, openError);
            if (!inner)
                continue;
            std::vector<fs::path> folders =
                RemoveTemporaryNamesOnlyIn(*inner, inner->Depth() < kDeepestTreeWalked);
            way.push_back({std::move(inner), std::move(folders)});
        }
    }

    // Removes the install's temporary names in `folder` itself; returns the
    // other folders in it where `beneath`, to be looked into next.
    std::vector<fs::path> RemoveTemporaryNamesOnlyIn(const HeldFolder& folder, bool beneath)
    {
        std::vector<fs::path> found, folders;
        const std::error_code error = folder.List([&](const fs::path& name, EntryKind kind) {
            if (IsTemporaryNameOf(name, m_journal.id))
                found.push_back(name);
            else if (beneath && kind == EntryKind::Folder)
                folders.push_back(name);
            return true;
        });
        if (error) {
            LogSystemError(error, wxString::Format("Can not enumerate files in directory '%s'",
                                                   DisplayName(folder.ShownPath())));
            m_ok = false;
        }
        for (const fs::path& leftover : found) {
            const std::optional<TemporaryName> parsed = ParseTemporaryName(leftover, m_journal.id);
            const auto entry = parsed ? m_journal.entries.find(parsed->n) : m_journal.entries.end();
            const FileIdentity* recorded = nullptr;
            if (entry != m_journal.entries.end() && parsed->kind == TemporaryKind::NewContent)
                recorded = &entry->second.made;
            else if (entry != m_journal.entries.end() && parsed->kind == TemporaryKind::KeptOld
                     && entry->second.replaced)
                recorded = &*entry->second.replaced;
            // Removed by its identity, never by its name alone: another user
            // may have given one of these names to an ambience of Humwell's.
            // The one entry a kill can leave made but not yet recorded.
            const unsigned next =
                m_journal.entries.empty() ? 0 : m_journal.entries.rbegin()->first + 1;
            const bool aReplacement =
                entry != m_journal.entries.end() && entry->second.replaces;
            const bool ownerOnWindows = parsed
                && (parsed->kind == TemporaryKind::NewContent ? parsed->n == next : aReplacement);
            if (parsed && Proved(folder, leftover, recorded, ownerOnWindows))
                Remove(folder, leftover);
            else
                LeftAlone(folder.ShownPathOf(leftover),
                          "it is not provably what the earlier install made there");
        }
        return folders;
    }

    std::map<fs::path, HeldFolderPtr> m_tops; // Humwell's top folders, as held
    const fs::path& m_installDir;
    const JournalContents& m_journal;
    FlushPlan m_flushes; // every folder the mending changed
    bool m_ok = true;
    unsigned m_restored = 0, m_removed = 0, m_leftAlone = 0;
};

// Whether the killed install's commit point, entry `n`, has its new
// content in place: it is the very file the install made for it. Where
// identities cannot tell (the list's file system proves none: FAT, FUSE,
// on Windows all but NTFS and ReFS), by the install's own names, which no
// one else makes: the new content's name gone and the old content kept.
// ReplaceKeepingOld makes -old-n before the rename that empties -new-n,
// and putting it back empties -old-n: the two hold together only between.
bool CommitPointInPlace(const JournalContents& journal, unsigned n)
{
    const auto found = journal.entries.find(n);
    if (found == journal.entries.end())
        return false; // its record was torn away: its rename never began
    const JournalEntry& entry = found->second;
    if (entry.made.Provable())
        return IsMade(entry.target, entry.made) == Made::Yes;
    return Exists(KeptOldName(entry.target.parent_path(), journal.id, n))
        && !Exists(NewContentName(entry.target.parent_path(), journal.id, n));
}

} // namespace

MendResult MendKilledInstall(const fs::path& installDir)
{
    const std::optional<JournalContents> journal = ReadJournal(installDir);
    if (!journal)
        return {MendOutcome::Mended, {}};
    const fs::path journalFile = JournalPath(installDir);
    if (journal->writtenByAnother) {
        // Its owner's own install, run by that user, trusts it; this one
        // acts on nothing that another user could have written.
        wxLogError("The record of an earlier install %s is not one this installer can trust (%s); "
                   "nothing has been changed.",
                   DisplayName(journalFile), journal->untrusted);
        const wxString howToFinish = journal->author.trusted
            ? wxString::Format("If %s ran that install and no one else has changed the record, "
                               "that user can take away everyone else's right to change it, "
                               "then install again to finish it.",
                               journal->author.owner)
            : wxString::Format("If %s ran that install, installing again as that user "
                               "finishes it.",
                               journal->author.owner);
        return {MendOutcome::Untrusted,
                wxString::Format("Humwell's folder holds a record of an earlier install, %s, "
                                 "that this installer cannot trust: %s, and only a record that "
                                 "no one but its own user could have written is acted on. "
                                 "Nothing has been changed. %s Otherwise check Humwell's folder "
                                 "for files whose names begin with %s, move that record away, "
                                 "then install again.",
                                 DisplayName(journalFile), journal->untrusted, howToFinish,
                                 std::string(kTemporaryNamePrefix))};
    }
    if (!journal->untrusted.empty()) {
        // Acting on what it says could remove or rename anything: nothing
        // is changed, and the user decides.
        wxLogError("The record of an earlier install %s is not one this installer can trust (%s); "
                   "nothing has been changed.",
                   DisplayName(journalFile), journal->untrusted);
        return {MendOutcome::Untrusted,
                wxString::Format("Humwell's folder holds a record of an earlier install, %s, "
                                 "that this installer cannot trust (%s). Nothing has been "
                                 "changed. Check Humwell's folder for files whose names begin "
                                 "with %s, move that record away, then install again.",
                                 DisplayName(journalFile), journal->untrusted,
                                 std::string(kTemporaryNamePrefix))};
    }
    Mending mending(installDir, *journal);
    const bool done = InstallCommitted(
        *journal, [&](unsigned n) { return CommitPointInPlace(*journal, n); });
    InstallJournal record;
    std::error_code error = record.Resume(installDir, journal->wholeBytes, journal->file);
    if (!error && !journal->id.empty()) {
        // The decision reaches the disk before the first change: mending
        // changes what the rule reads, and a mending killed half-way must be
        // carried on the same way.
        error = done ? record.RecordCommitted() : record.RecordUndoing();
    }
    if (error == std::errc::permission_denied) {
        // Root's journal, which a user's install may trust but not take up
        // (an install run with sudo into the user's folder, killed): its
        // decision could not be recorded before the first change, so none
        // is made, and the user is told who finishes it.
        wxLogError("The record of an earlier install %s belongs to %s and cannot be changed by "
                   "this user; nothing has been changed.",
                   DisplayName(journalFile), journal->author.owner);
        return {MendOutcome::Untrusted,
                wxString::Format("An earlier install into this Humwell folder, run by %s, was "
                                 "stopped before it had finished, and its record %s can be "
                                 "taken up only by that user. Nothing has been changed. "
                                 "Installing again as that user (with sudo, for root) "
                                 "finishes it.",
                                 journal->author.owner, DisplayName(journalFile))};
    }
    if (error) {
        LogSystemError(error, wxString::Format("can't open file '%s'", DisplayName(journalFile)));
        return {MendOutcome::Failed, {}};
    }
    if (!done)
        mending.UndoEntries();
    mending.RemoveTemporaryNames();
    mending.SumUpLeftAlone();
    mending.FlushAndForget(record);

    if (done) {
        wxLogWarning("An earlier install into %s was stopped after it had finished; %u files it "
                     "no longer needed have been removed.",
                     DisplayName(installDir), mending.removed());
    } else {
        wxLogWarning("An earlier install into %s was stopped before it had finished, and has "
                     "been undone: %u earlier files put back, %u files and folders removed.",
                     DisplayName(installDir), mending.restored(), mending.removed());
    }
    return {mending.ok() ? MendOutcome::Mended : MendOutcome::Failed, {}};
}
