#pragma once
// A slow or full disk for the service under test: environment entries that
// load support/preload/disk_faults.cpp into it (see there), to merge into the
// Service's environment.
#include <chrono>
#include <map>
#include <string>

namespace melvo::testing {

// Every flush of the service takes `delay` more.
std::map<std::string, std::string> slowFlushEnv(std::chrono::milliseconds delay);
// Files under `folder` cannot grow: every write to one fails with ENOSPC.
std::map<std::string, std::string> fullDiskEnv(const std::string& folder);

// Whether the process has the disk-fault library loaded (the loader passes
// over a preload it cannot open, saying so only on the process's stderr).
bool diskFaultsLoaded(int pid);

}  // namespace melvo::testing
