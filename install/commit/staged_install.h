#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "install/fs/file_io.h"
#include "install/fs/flush_plan.h"
#include "install/fs/held_folder.h"
#include "install/fs/own_file.h"
#include "install/names/problem.h"

class FileCopyPool;
class InstallJournal;
class InstallProgress;

// Changes to a folder tree that take effect all together or not at all.
//
// Nothing new gets its final name before Commit. A new file or folder is
// made under a temporary name beside its target (a new folder's whole tree
// is made inside it, under the final names), and new content for an
// existing file likewise. Commit then puts them in place in the order they
// were staged, but for the commit point, which goes last whenever it was
// staged: a new one by a rename that replaces nothing, an existing
// file by one atomic rename over it, its old content staying reachable
// under a second temporary name until the install is on the disk, so that
// undoing can put it back with another atomic rename. So a half-written
// file never has a final name, and each file holds its old or its new
// content at every instant. Each failure is logged with wxWidgets' wording
// and the system's reason.
//
// The commit point (StageCommitPoint) is the one entry whose rename commits
// the install: once it is in place the install counts as done, and a kill
// from then on is finished forward by the next install, not undone
// (install_committed.h holds that rule, for the undo here and for the
// mending alike). An install without one is committed by the journal's
// commit record alone.
//
// With a journal, each entry of the commit is recorded there, with the
// identity of what was made for it, before the commit can give it its
// final name, so that the next install can put right what a killed one
// left and remove only what it can prove this install made
// (install_journal.h); the journal is removed once the install is on the
// disk or undone.
//
// A link where the package has a folder is replaced by a new folder (and
// kept for undoing), never written through.
//
// Every change goes through folders held open (held_folder.h): a folder
// given by its path is held as it is (a link there is followed, as for
// Humwell's top folders), and everything below it is reached from it
// without following a link. Before the commit gives an entry its final
// name, the entry under its temporary name must still be the very one the
// install made (its identity, and a real folder for a folder); anything
// else there fails the commit, which is then undone. Undoing removes only
// what is provably the install's own, by descriptors.
//
// Once the progress receiver asks to cancel, every change still to come
// fails without a log entry, a copy stops between two pieces of its file,
// and Cancelled() is true; the caller then rolls back as for any failure.
//
// New files in folders the install made may be copied on the copy threads
// (file_copy_pool.h); FinishCopies waits for them, and Commit and Rollback
// do so first.
class StagedInstall {
public:
    // The commit point's new content, made from what its file holds now
    // (`now`) into `made`; or the reason why the install cannot go on with
    // that content (another ambience the list names now takes what the
    // install puts in place), told to the user as it is.
    using CommitPointContent = std::function<Problem(const std::string& now, std::string& made)>;

    explicit StagedInstall(InstallProgress* progress = nullptr, InstallJournal* journal = nullptr);
    // Undoes everything unless Commit succeeded.
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // The id in this install's temporary names (temporary_names.h).
    const std::string& Id() const { return m_id; }

    // Makes the folder unless it is one already (its parent must exist, as
    // given or as this function returned it). Returns where its content
    // goes until the commit (its temporary name, if it is new), or nothing
    // on a failure.
    std::optional<std::filesystem::path> EnsureDirectory(const std::filesystem::path& folder);
    // Copies a regular file's contents to `to`.
    bool PlaceFileCopy(const std::filesystem::path& from, const std::filesystem::path& to);

    // The same by held folders, for a tree: no path is kept or looked up
    // for an entry, whatever its depth.
    // The folder `folder` as this install holds it, opened once: below one
    // of the top folders (HoldBelow) from that folder without following a
    // link, elsewhere as it is.
    HeldFolderPtr Hold(const std::filesystem::path& folder, std::error_code& error);
    // Folders below `top` are reached from `top`, which is held as it is
    // (for Humwell's data, images and audio, which may be links).
    void HoldBelow(const std::filesystem::path& top) { m_tops.push_back(top); }
    // Humwell's folder, by whose paths a question to the user names a file
    // (OnFileInUseAtCommit); unset, a file is named by its name alone.
    void NameFilesBelow(const std::filesystem::path& folder) { m_namedBelow = folder; }
    // The folder `name` in `parent`, made unless it is one already: the
    // folder its content goes into until the commit.
    HeldFolderPtr EnsureDirectoryIn(const HeldFolderPtr& parent, const std::filesystem::path& name);
    bool PlaceFileCopyIn(const HeldFolderPtr& from, const std::filesystem::path& fromName,
                         const HeldFolderPtr& to, const std::filesystem::path& toName);
    bool PlaceLinkCopyIn(const HeldFolderPtr& from, const std::filesystem::path& fromName,
                         const HeldFolderPtr& to, const std::filesystem::path& toName);
    // The size of the largest file the copies will meet, as measured before
    // they start: while it is small enough for the copy threads, no file
    // is asked for its size again before it is handed to them (a file that
    // has grown since is copied there all the same, only without its name
    // shown while it is copied).
    void SetLargestFileToCopy(std::uint64_t bytes) { m_largestFileToCopy = bytes; }
    // Stages the commit point: `bytes` as the new content of `to`, which
    // must be there (a file removed by the commit fails it), with the
    // permissions (and, as root, the owner and group) `like` of the file
    // its old content was read from (ReadPlainFileAt), flushed to the disk
    // before Commit can put it in place.
    // Commit puts it in place last, once everything else is in place and on
    // the disk. One per install: a second is refused (false).
    bool StageCommitPoint(const std::filesystem::path& to, std::string_view bytes,
                          const FileOwnership& like = FileOwnership());
    // The same for new content made from the old (Humwell's list with the
    // ambience's line): `to` is read whole as ReadPlainFileAt reads it (at
    // most `largest` bytes) through its folder held, and `make` makes the
    // content staged. Commit reads it again just before the commit point's
    // rename: where its identity, size, modification time, permissions or
    // bytes are not those read, `make` makes the content again from the
    // new bytes and the commit point's file takes it in place, keeping the
    // identity the journal recorded for it, a few times at most; a refusal
    // by `make`, or a file that keeps changing, fails the commit (told in
    // plain words), which is undone.
    bool StageCommitPoint(const std::filesystem::path& to, std::uint64_t largest,
                          CommitPointContent make);

    // Waits for the copies under way on the copy threads, reporting their
    // progress meanwhile; false (and logged) when one of them failed.
    bool FinishCopies();
    // Flushes everything to the disk, then puts every entry in place in the
    // order they were staged, and the commit point last, once all the
    // others are on the disk: its rename is the install's commit.
    // On a failure everything is undone and the result is false; so too,
    // without the undo, when a folder of the install was moved away or
    // swapped once its commit was recorded (RolledBackCleanly is false).
    bool Commit();
    // Removes what was made and restores what was replaced.
    void Rollback();
    // False when undoing left something behind (each case is logged).
    bool RolledBackCleanly() const { return m_cleanRollback; }
    // True once a change was stopped because cancelling was asked for.
    bool Cancelled() const { return m_cancelled; }

private:
    struct Entry {
        HeldFolderPtr folder;         // the target's folder
        std::filesystem::path name;   // the target's name in it
        std::filesystem::path staged; // what was made for it, until Commit
        std::filesystem::path kept;   // the old content, from Commit until the end
        FileIdentity made;            // of what was made for it
        // What it replaces, as found when it was staged (recorded in the
        // journal), and what the commit kept under `kept`: undoing puts
        // back, and the commit removes, only what still has that identity.
        std::optional<FileIdentity> replaced, keptAs;
        bool replaces = false;        // false: the target was not there
        bool folderEntry = false;     // a new folder, which replaces a link if anything
        bool commitPoint = false;     // its rename commits the install
        bool inPlace = false;
        bool keptOld = false; // false when the target was gone by the commit
        // What took the target's name in the commit came from the staged
        // name but was not what the install made there.
        bool foreign = false;
    };

    // Makes `name` in `folder` with `make` (given the name to make) under a
    // temporary name beside it, to be put in place by Commit; inside a
    // folder the install made, in place.
    template <class Make>
    std::error_code Place(const HeldFolderPtr& folder, const std::filesystem::path& name,
                          Make make);
    // Records the entry just made under `staged`, to get its final name in
    // the commit; `made` is what was made.
    std::error_code AddEntry(const HeldFolderPtr& folder, const std::filesystem::path& name,
                             const std::filesystem::path& staged, const FileIdentity& made,
                             bool replaces, bool folderEntry, bool commitPoint = false);
    // What `name` in the entry's folder holds now, compared with `expected`
    // (and a real folder where `folder`), for undoing and removing by
    // identity, never by the name alone.
    enum class Holding { Nothing, Expected, Other };
    Holding HoldingAt(const Entry& entry, const std::filesystem::path& name,
                      const std::optional<FileIdentity>& expected, bool folder) const;
    // Notes what `entry.kept` holds right after the commit kept the old
    // entry there.
    void NoteKept(Entry& entry);
    // The next entry's temporary name.
    std::filesystem::path NextStagedName() const;
    // Which of an entry's names StillMade looks at.
    enum class EntryName { Staged, Final };
    // Whether the entry's staged name or its final name (`which`) is still
    // what the install made; logs what changed at the staged name if not.
    std::error_code StillMade(const Entry& entry, EntryName which) const;
    // Whether every entry put in place is still the install's own, where
    // it was put: none of their folders moved away or swapped for a link
    // (logged if not).
    std::error_code StillStanding() const;
    // The order in which Commit puts the entries in place (indices into
    // m_entries): as staged, the commit point last.
    std::vector<std::size_t> CommitOrder() const;
    // Puts one entry in place.
    std::error_code PutInPlace(Entry& entry);
    // PutInPlace, and while another program holds the entry's file, the
    // progress receiver asked whether to try again: Retry does, Cancel
    // fails it as cancelled (Cancelled() is true).
    std::error_code PutInPlaceOnceFree(Entry& entry);
    // Whether the commit point's file is still as it was read when its new
    // content was made, and if not, that content made again from what it
    // holds now (logged when that cannot be done).
    std::error_code CommitPointUpToDate(Entry& entry);
    // Whether the install counts as done, as install_committed.h rules from
    // what the journal recorded; false without a journal.
    bool CommittedByJournal() const;
    // Puts back what one entry replaced, or removes it.
    void Undo(Entry& entry);
    // Makes every change so far durable, as m_flushes plans it (logged on
    // failure).
    std::error_code MakeChangesDurable();
    // The end of a commit or of an undo: the journal goes once it is done.
    void FinishJournal();
    // Notes a change to `folder`'s entries for the flush, once per folder
    // in a row.
    void FolderChanged(const HeldFolderPtr& folder);
    // Removes a file, or a folder with all it holds, that undoing leaves.
    void RemoveLeftover(const HeldFolderPtr& folder, const std::filesystem::path& name);
    // Counts a copied piece; false when the copy is to stop.
    bool CountBytes(std::uint64_t bytes);
    // Asks the progress receiver, and remembers a yes.
    bool CancelRequested();
    // Whether a copy goes to the copy threads: a small new file in a made
    // folder (the threads start with the first).
    bool ForCopyThreads(const HeldFolder& from, const std::filesystem::path& fromName,
                        const HeldFolder& to);
    // Logs the copy threads' first failure, once; false when there was one.
    bool CopyThreadsSucceeded();

    InstallProgress* m_progress;
    InstallJournal* m_journal;
    std::uint64_t m_bytesDone = 0;
    std::uint64_t m_largestFileToCopy = UINT64_MAX; // not measured
    std::string m_id; // in every temporary name of this install
    // Every folder changed, and each copy's flush where its file system
    // needs one of its own.
    FlushPlan m_flushes;
    HeldFolderPtr m_lastChanged; // the last folder noted to m_flushes
    // The folders given by their paths, and those EnsureDirectory returned.
    std::map<std::filesystem::path, HeldFolderPtr> m_held;
    std::vector<std::filesystem::path> m_tops;
    std::filesystem::path m_namedBelow;
    std::vector<Entry> m_entries;
    std::optional<std::size_t> m_commitPoint; // in m_entries
    // The commit point's file as its new content was made from it, and how
    // it is made; no maker for a content given as it is.
    struct CommitPointBase {
        std::uint64_t largest = 0;
        std::string bytes;
        FileIdentity identity;
        FileOwnership ownership;
        FileStamp stamp;
    };
    CommitPointBase m_commitPointBase;
    CommitPointContent m_makeCommitPoint;
    std::unique_ptr<FileCopyPool> m_copies; // made with the first file it can take
    bool m_noCopyThreads = false;           // the system started none: this thread copies
    bool m_copyThreadFailureLogged = false;
    bool m_finished = false;
    bool m_cleanRollback = true;
    bool m_cancelled = false;
};
