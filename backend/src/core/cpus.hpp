#pragma once
// How many processors the process may use: those of its affinity mask (taskset,
// a cpuset), fewer when its control group's CPU quota allows less (a
// container's CPU limit), the quota rounded up. Threads sized from this never
// outnumber what the process may run at once.
#include <optional>
#include <string_view>

namespace melvo {

// The processors of a quota of `quota` microseconds each `period`
// microseconds, rounded up; nullopt for no limit (a quota that is not
// positive, a period that is not).
std::optional<unsigned> quotaCpus(long long quota, long long period);

// A cgroup v2 "cpu.max" text: "max 100000" (no limit) or "150000 100000".
std::optional<unsigned> cpuMaxLimit(std::string_view text);

// The group paths in a /proc/self/cgroup text: the unified (v2) hierarchy's
// and the v1 "cpu" controller's; empty when not listed.
struct CgroupPaths {
    std::string_view unified;
    std::string_view cpuController;
};
CgroupPaths cgroupPathsOf(std::string_view procSelfCgroup);

// At least 1: the affinity mask's processors, or the quota's of the process's
// group and each group above it, whichever is smallest. Read afresh on each
// call.
unsigned usableCpus();

}  // namespace melvo
