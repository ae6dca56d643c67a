/*
 * Answers from the journal's records first and calls commitPointInPlace only when those do not
 * decide.
 */
#include "install/commit/install_committed.h"

bool InstallCommitted(const JournalContents& journal,
                      const std::function<bool(unsigned commitPoint)>& commitPointInPlace)
{
    if (journal.undoing)
        return false;
    if (journal.committed)
        return true;
    return journal.commitPoint && commitPointInPlace(*journal.commitPoint);
}
