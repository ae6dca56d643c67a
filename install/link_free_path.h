#pragma once

#include <filesystem>

// Whether the folders between Humwell's top folder that holds `path`
// (data, images or audio, which the user may have made links of: they stay
// usable) and `path` are all real folders, none of them a link (a symbolic
// link, or on Windows a junction): each is looked at without following it.
// `path` itself is not looked at. A name through a link there could reach
// a folder outside Humwell's, so the mending and a reinstall never go
// through one.
bool ReachableWithoutLinks(const std::filesystem::path& installDir,
                           const std::filesystem::path& path);
