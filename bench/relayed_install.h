#pragma once

#include <filesystem>
#include <functional>

// The whole install as the window runs it, without a window: InstallAmbience
// on a thread of its own reports through the window's own
// InstallProgressRelay, and the calling thread plays the GUI thread, which
// handles the relay's wxEVT_THREAD events and works out what the progress
// dialog would show for each.
//
// `resultShown` is called when the window would tell the user the outcome:
// as soon as the install is in place and on the disk, or when it has ended.
//
// True when the install succeeded and its progress was truthful: one start,
// byte counts that never went back and a last state that shows every byte
// done; otherwise it says on std::cerr what went wrong.
bool InstallAsTheWindowDoes(const std::filesystem::path& package,
                            const std::filesystem::path& humwell,
                            const std::function<void()>& resultShown);
