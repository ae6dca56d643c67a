#pragma once

// A seam for tests that stop an install part-way, as a crash or a killed
// process would: the observer is called just before each change an install
// makes to the disk (a file or folder made, a piece of a file written, a
// rename, a removal, a journal record). No observer is set in the program.
// It is called from the install's thread and from the copy threads that
// copies small files beside it (file_copy_pool.h), so it must be safe to
// call from both at once.
using ChangeObserver = void (*)(const char* change);

// Sets the observer for every install in the process; nullptr for none.
void SetChangeObserver(ChangeObserver observer);

// Tells the observer, if there is one, that `change` is about to happen.
void NoteChange(const char* change);
