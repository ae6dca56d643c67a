#pragma once

#include <system_error>

// A seam for tests that stop an install part-way, as a crash or a killed
// process would, or that make one of its changes fail: the observer is
// called just before each change an install makes to the disk (a file or
// folder made, a piece of a file written, a rename, a removal, a journal
// record, and each flush the install relies on: fsync, fdatasync, syncfs,
// FlushFileBuffers, named "flush ..."). No observer is set in the program.
//
// The observer answers: no error lets the change go on; an error fails the
// change as the system would have, without making it (the held folders,
// held_folder.h, return that error as the call's own; a flush failed so
// flushes nothing). An observer that
// blocks pauses the install just before the change, so that a test can
// change the folders meanwhile and then let it go on.
//
// It is called from the install's thread and from the copy threads that
// copy small files beside it (file_copy_pool.h), so it must be safe to call
// from both at once.
using ChangeObserver = std::error_code (*)(const char* change);

// Sets the observer for every install in the process; nullptr for none.
void SetChangeObserver(ChangeObserver observer);

// Tells the observer, if there is one, that `change` is about to happen;
// its answer, which the caller returns instead of making the change.
std::error_code NoteChange(const char* change);
