#pragma once

#include <filesystem>

// The folder that holds the running executable, as a full path: the
// package's root, where the window looks for the package it installs.
std::filesystem::path ExecutableDirectory();
