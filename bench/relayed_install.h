#pragma once

#include <filesystem>
#include <functional>

// The whole install as the window runs it, without a window: InstallAmbience
// on a thread of its own reports through the window's own
// InstallProgressRelay, and the calling thread plays the GUI thread, which
// handles the relay's wxEVT_THREAD events and takes the relay's state for
// each, as the progress dialog does.
//
// `installed` is called once, when the window would tell the user
// "successfully installed": as soon as the relay reports Phase::Installed,
// while the install's thread may still be removing what a reinstall
// replaced. The call returns once that thread has ended.
//
// True when the install succeeded and its progress was truthful: byte counts
// that never went back and a last state that shows every byte done;
// otherwise it says on std::cerr what went wrong.
bool InstallAsTheWindowDoes(const std::filesystem::path& package,
                            const std::filesystem::path& humwell,
                            const std::function<void()>& installed);
