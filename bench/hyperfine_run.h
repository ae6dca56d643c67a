#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_child.h"

// Whether `hyperfine` is on PATH.
bool HyperfineFound();

// Times one run of `command` (no shell between) with `hyperfine --runs 1`,
// so that the benchmark can still take turns with the install between two
// runs; hyperfine's JSON export, written to `json`, gives the wall time and
// the CPU times. hyperfine gives no peak memory: maxRssKiB stays 0.
ChildRun RunWithHyperfine(const std::vector<std::string>& command,
                          const std::filesystem::path& json);
