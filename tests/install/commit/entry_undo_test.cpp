// The one rule for undoing an entry (entry_undo.h), which the staged
// install's own undo and the mending of a killed install both follow: every
// state of an entry's kept name and final name an undo can meet.

#include "install/commit/entry_undo.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

struct UndoCase {
    const char* what;
    EntryOnDisk onDisk;
    UndoStep step;
};

std::ostream& operator<<(std::ostream& out, const UndoCase& undo)
{
    return out << undo.what;
}

using K = KeptName;
using F = FinalName;
using S = UndoStep;

// {kept, final name, replaces, folder over a link}
const UndoCase kCases[] = {
    // A new entry: nothing kept.
    {"a new entry never put in place", {K::Missing, F::Missing, false, false}, S::Nothing},
    {"a new entry in place", {K::Missing, F::Own, false, false}, S::RemoveFinal},
    {"a new entry whose name another program took since",
     {K::Missing, F::Another, false, false}, S::LeaveFinal},
    {"a new entry on a file system that proves no identity",
     {K::Missing, F::Unprovable, false, false}, S::LeaveFinal},

    // A replaced file, its old content kept.
    {"a replaced file, new content in place", {K::Proven, F::Own, true, false}, S::PutBackOver},
    {"a replaced file, old content still at its name (kept by a second link)",
     {K::Proven, F::Another, true, false}, S::PutBackOver},
    {"a replaced file, unprovable content at its name",
     {K::Proven, F::Unprovable, true, false}, S::PutBackOver},
    {"a replaced file whose name is empty", {K::Proven, F::Missing, true, false}, S::PutBackOver},
    // Nothing kept: never kept, or put back already.
    {"a replaced file, nothing kept, its old content at its name",
     {K::Missing, F::Another, true, false}, S::Nothing},
    {"a replaced file, nothing kept, the new content at its name",
     {K::Missing, F::Own, true, false}, S::Nothing},
    {"a replaced file, nothing kept, nothing at its name",
     {K::Missing, F::Missing, true, false}, S::Nothing},
    {"a replaced file, nothing kept, unprovable at its name",
     {K::Missing, F::Unprovable, true, false}, S::Nothing},

    // A new folder over a link, the link kept.
    {"a folder over a link, in place", {K::Proven, F::Own, true, true}, S::RemoveFinalThenPutBack},
    {"a folder over a link, the link kept, the folder not yet in place",
     {K::Proven, F::Missing, true, true}, S::PutBackIntoFreeName},
    {"a folder over a link, another's folder at its name",
     {K::Proven, F::Another, true, true}, S::LeaveFinal},
    {"a folder over a link, an unprovable folder at its name",
     {K::Proven, F::Unprovable, true, true}, S::LeaveFinal},
    {"a folder over a link, nothing kept, the link at its name",
     {K::Missing, F::Another, true, true}, S::Nothing},

    // Something the install cannot prove it kept is under the kept name:
    // it stays, and so does everything else.
    {"another's entry at the kept name, the new content in place",
     {K::NotProven, F::Own, true, false}, S::LeaveKept},
    {"another's entry at the kept name, nothing at the final name",
     {K::NotProven, F::Missing, true, false}, S::LeaveKept},
    {"another's entry at the kept name of a folder over a link",
     {K::NotProven, F::Own, true, true}, S::LeaveKept},
    {"another's entry at the kept name of a new entry", {K::NotProven, F::Own, false, false},
     S::LeaveKept},
    {"another's entry at the kept name, another's at the final name",
     {K::NotProven, F::Another, true, false}, S::LeaveKept},
};

class EntryUndo : public testing::TestWithParam<UndoCase> {};

TEST_P(EntryUndo, TakesTheStepItsStateCallsFor)
{
    EXPECT_EQ(UndoOf(GetParam().onDisk), GetParam().step) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(EveryState, EntryUndo, testing::ValuesIn(kCases));

} // namespace
