#pragma once

#include <filesystem>

// The whole install as the window runs it, without a window: InstallAmbience
// on a thread of its own reports through the window's own
// InstallProgressRelay, and the calling thread plays the GUI thread, which
// handles the relay's wxEVT_THREAD events and works out what the progress
// dialog would show for each.
//
// True when the install succeeded and its progress was truthful: one start,
// byte counts that never went back and a last state that shows every byte
// done; otherwise it says on std::cerr what went wrong.
bool InstallAsTheWindowDoes(const std::filesystem::path& package,
                            const std::filesystem::path& humwell);
