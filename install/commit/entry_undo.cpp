/*
 * Decides, from what the disk holds for one entry, the single step that undoes it; it touches no
 * disk itself.
 */
#include "install/commit/entry_undo.h"

UndoStep UndoOf(const EntryOnDisk& entry)
{
    if (entry.kept == KeptName::NotProven)
        return UndoStep::LeaveKept;
    if (entry.kept == KeptName::Proven) {
        if (!entry.folderOverLink)
            return UndoStep::PutBackOver;
        switch (entry.finalName) {
        case FinalName::Missing:
            return UndoStep::PutBackIntoFreeName;
        case FinalName::Own:
            return UndoStep::RemoveFinalThenPutBack;
        case FinalName::Unprovable:
        case FinalName::Another:
            return UndoStep::LeaveFinal;
        }
    }
    // Only a Missing kept name gets here: a replacement ends with Nothing even when finalName is
    // Own, since nothing is kept to put in its place.
    if (entry.replaces)
        return UndoStep::Nothing;
    switch (entry.finalName) {
    case FinalName::Missing:
        return UndoStep::Nothing;
    case FinalName::Own:
        return UndoStep::RemoveFinal;
    case FinalName::Unprovable:
    case FinalName::Another:
        return UndoStep::LeaveFinal;
    }
    return UndoStep::LeaveFinal;
}
