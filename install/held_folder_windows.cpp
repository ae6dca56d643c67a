// held_folder.h on Windows. Each folder is held by its path for now and
// each change is made by path (the calls of file_io_windows.cpp): the same
// interface as on POSIX, without the guarantee against a folder swapped for
// a link on the way, which needs handle-relative NtCreateFile.
#include "install/held_folder.h"

#include <windows.h>

#include "install/change_observer.h"
#include "install/listed_type.h"

namespace fs = std::filesystem;

namespace {

// Call it straight after the call that failed: another Win32 call in between can overwrite the
// thread's last error.
std::error_code LastError()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

} // namespace

HeldFolder::~HeldFolder() = default;

HeldFolderPtr HeldFolder::OpenTop(const fs::path& folder, std::error_code& error)
{
    // False can also come without an error, where something other than a folder is there. The
    // caller must get an error along with the null pointer, so one is put in.
    if (!fs::is_directory(folder, error)) {
        if (!error)
            error = std::make_error_code(std::errc::not_a_directory);
        return nullptr;
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    // The top's name is its whole path as given. Path() joins the names from the top down, so x
    // below a top C:/H gives C:/H/x.
    held->m_name = folder;
    return held;
}

// Takes one component below `parent`, which must not be null. The entry's kind is looked up first,
// so that a link is refused rather than followed.
HeldFolderPtr HeldFolder::OpenBelow(const HeldFolderPtr& parent, const fs::path& name,
                                    std::error_code& error, const fs::path& shownAs, bool made)
{
    const EntryKind kind = parent->KindOf(name, error);
    if (error)
        return nullptr;
    // Each refusal has a portable code of its own, so that a caller can tell a missing folder from
    // a link or a file in its place.
    if (kind != EntryKind::Folder) {
        error = std::make_error_code(kind == EntryKind::Link ? std::errc::too_many_symbolic_link_levels
                                     : kind == EntryKind::Missing
                                         ? std::errc::no_such_file_or_directory
                                         : std::errc::not_a_directory);
        return nullptr;
    }
    std::shared_ptr<HeldFolder> held(new HeldFolder);
    // The child shares its parent, so the chain that Path() climbs lives as long as the child,
    // even once the caller has let the parent go.
    held->m_parent = parent;
    held->m_name = name;
    held->m_shownName = shownAs;
    held->m_depth = parent->m_depth + 1;
    // Made passes down: a folder below a made one counts as made, whatever the caller passed.
    held->m_made = made || parent->m_made;
    return held;
}

bool HeldFolder::StillInPlace() const
{
    return true; // held by its path: wherever that leads now
}

// Looks at the entry itself, not at what a link leads to. Missing has two meanings, told apart by
// `error`: clear, nothing has that name; set, the look itself failed. Callers must test `error`
// first, as OpenBelow does. `size` is written for a regular file alone.
EntryKind HeldFolder::KindOf(const fs::path& name, std::error_code& error,
                             std::uint64_t* size) const
{
    const fs::path path = Path() / name;
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before `error`, since a missing name can come with an error set. Here that is an
    // answer and no failure, so the error is cleared.
    if (status.type() == fs::file_type::not_found) {
        error.clear();
        return EntryKind::Missing;
    }
    if (error)
        return EntryKind::Missing;
    // libstdc++ on Windows takes neither a symbolic link nor a junction for
    // a link.
    if (IsLink(path, error))
        return EntryKind::Link;
    if (error)
        return EntryKind::Missing;
    if (status.type() == fs::file_type::directory)
        return EntryKind::Folder;
    if (status.type() == fs::file_type::regular) {
        // If the size can't be read, the kind is still File, with `error` set and the largest
        // value in `*size`.
        if (size)
            *size = fs::file_size(path, error);
        return EntryKind::File;
    }
    return EntryKind::Other;
}

// CreateDirectoryW makes one level only, so this folder must exist. A name already taken is an
// error, so success means that this call made the folder.
std::error_code HeldFolder::MakeFolder(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    const fs::path path = Path() / name;
    if (::CreateDirectoryW(path.c_str(), nullptr))
        return {};
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return LastError();
}

// `from` is a name in this folder and `to` one in `into`. The observer is asked first: if it
// returns an error, nothing has been renamed.
std::error_code HeldFolder::RenameNoReplace(const char* change, const fs::path& from,
                                            const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    // The :: is needed: a plain RenameNoReplace would find this member, which hides the function
    // by path. The same holds for the calls below that share a member's name.
    return ::RenameNoReplace(Path() / from, into.Path() / to);
}

std::error_code HeldFolder::RenameOver(const char* change, const fs::path& from,
                                       const HeldFolder& into, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return ::RenameOver(Path() / from, into.Path() / to);
}

std::error_code HeldFolder::RemoveTree(const char* change, const fs::path& name) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return ::RemoveTree(Path() / name);
}

std::error_code HeldFolder::CopyLink(const char* change, const HeldFolder& from,
                                     const fs::path& link, const fs::path& to) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    return ::CopyLink(from.Path() / link, Path() / to);
}

std::error_code HeldFolder::ReplaceKeepingOld(const fs::path& staged, const fs::path& target,
                                              const fs::path& kept, bool& keptOld) const
{
    // Set before the first return, so that the caller reads false also where the observer refuses.
    keptOld = false;
    if (std::error_code error = NoteChange("replace"))
        return error;
    const fs::path folder = Path();
    return ::ReplaceKeepingOld(folder / staged, folder / target, folder / kept, keptOld);
}

std::error_code HeldFolder::WriteNewFile(const char* change, const fs::path& to,
                                         std::string_view bytes,
                                         const fs::path& permissionsOf) const
{
    if (std::error_code error = NoteChange(change))
        return error;
    const fs::path folder = Path();
    return ::WriteNewFile(folder / to, bytes, folder / permissionsOf);
}

std::error_code HeldFolder::Flush() const
{
    return FlushFolder(Path());
}

// Hands over bare names, in no set order. When `each` returns false the listing ends early, which
// is no error.
std::error_code HeldFolder::List(const std::function<bool(const fs::path&, EntryKind)>& each) const
{
    std::error_code error;
    // A constructor or an increment that fails sets `error`; the loop then ends and the error is
    // returned, after `each` has perhaps seen some of the entries.
    for (fs::directory_iterator it(Path(), error), end; !error && it != end; it.increment(error)) {
        const fs::file_type type = ListedType(*it, error);
        if (error)
            break;
        const EntryKind kind = type == fs::file_type::directory ? EntryKind::Folder
            : type == fs::file_type::regular                    ? EntryKind::File
            : type == fs::file_type::symlink                    ? EntryKind::Link
                                                                : EntryKind::Other;
        if (!each(it->path().filename(), kind))
            break;
    }
    return error;
}

std::error_code CopyFileContents(const HeldFolder& from, const fs::path& fromName,
                                 const HeldFolder& to, const fs::path& toName, const char* change,
                                 const ByteCounter& onPiece, FlushKind, FlushPlan*)
{
    if (std::error_code error = NoteChange(change))
        return error;
    std::error_code refused;
    // A byte counter can only say stop or go on, so the observer's error is kept aside in
    // `refused`. An empty `onPiece` lets the copy go on.
    const ByteCounter noted = [&](std::uint64_t piece) {
        if ((refused = NoteChange("copy piece")))
            return false;
        return !onPiece || onPiece(piece);
    };
    const std::error_code error = CopyFileContents(from.Path() / fromName, to.Path() / toName, noted);
    // The observer's own error goes before the one the stopped copy reports. Where `onPiece`
    // stopped the copy, `refused` is clear and the copy's error is returned.
    return refused ? refused : error;
}

// 65536 levels are more than a path can have: at 32767 UTF-16 units, with two for each shortest
// component and its separator, it ends near 16000.
std::size_t DeepestTreeToHold()
{
    // No folder is held open here; the paths' own length is the limit.
    return 1 << 16;
}
