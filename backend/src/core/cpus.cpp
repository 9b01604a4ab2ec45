#include "core/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

#include "core/file_io.hpp"
#include "core/text.hpp"

namespace melvo {

namespace {

constexpr const char* cgroupRoot = "/sys/fs/cgroup";
constexpr std::size_t cgroupFileLimit = 64 << 10;

std::optional<long long> numberIn(std::string_view text) {
    text = trimSpace(text);
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<std::string> textOf(const std::string& path) {
    auto read = readFile(path, cgroupFileLimit);
    if (!read) return std::nullopt;
    return std::move(read->bytes);
}

std::optional<unsigned> smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The limit of `group` and every group above it, each read by `limitAt`
// (given the group's folder).
template <class LimitAt>
std::optional<unsigned> limitUpFrom(const std::string& mount, std::string_view group, LimitAt limitAt) {
    std::optional<unsigned> limit;
    std::string path(group);
    for (;;) {
        limit = smaller(limit, limitAt(mount + (path == "/" ? "" : path)));
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return limit;
}

std::optional<unsigned> quotaLimit() {
    const std::optional<std::string> cgroup = textOf("/proc/self/cgroup");
    if (!cgroup) return std::nullopt;
    const CgroupPaths paths = cgroupPathsOf(*cgroup);
    std::optional<unsigned> limit;
    if (!paths.unified.empty()) {
        for (const std::string& mount : {std::string(cgroupRoot), std::string(cgroupRoot) + "/unified"}) {
            limit = smaller(limit, limitUpFrom(mount, paths.unified, [](const std::string& dir) {
                                const auto text = textOf(dir + "/cpu.max");
                                return text ? cpuMaxLimit(*text) : std::nullopt;
                            }));
        }
    }
    if (!paths.cpuController.empty()) {
        for (const char* name : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) {
            limit = smaller(limit, limitUpFrom(std::string(cgroupRoot) + name, paths.cpuController,
                                               [](const std::string& dir) -> std::optional<unsigned> {
                                                   const auto quota = textOf(dir + "/cpu.cfs_quota_us");
                                                   const auto period = textOf(dir + "/cpu.cfs_period_us");
                                                   if (!quota || !period) return std::nullopt;
                                                   const auto q = numberIn(*quota);
                                                   const auto p = numberIn(*period);
                                                   if (!q || !p) return std::nullopt;
                                                   return quotaCpus(*q, *p);
                                               }));
        }
    }
    return limit;
}

}  // namespace

std::optional<unsigned> quotaCpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    const long long cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::clamp<long long>(cpus, 1, 1 << 20));
}

std::optional<unsigned> cpuMaxLimit(std::string_view text) {
    text = trimSpace(text);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max") return std::nullopt;
    const auto q = numberIn(quota);
    const auto p = numberIn(text.substr(space + 1));
    if (!q || !p) return std::nullopt;
    return quotaCpus(*q, *p);
}

CgroupPaths cgroupPathsOf(std::string_view procSelfCgroup) {
    CgroupPaths paths;
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        procSelfCgroup = end == std::string_view::npos ? std::string_view() : procSelfCgroup.substr(end + 1);
        // "id:controllers:path"
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            paths.unified = path;
            continue;
        }
        std::string_view rest = controllers;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == "cpu") paths.cpuController = path;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return paths;
}

unsigned usableCpus() {
    std::optional<unsigned> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (!cpus || *cpus == 0) cpus = std::thread::hardware_concurrency();
    cpus = smaller(cpus, quotaLimit());
    return std::max(1u, cpus.value_or(1));
}

}  // namespace melvo
