#include "support/disk_faults.hpp"

#include <filesystem>
#include <fstream>

namespace melvo::testing {

namespace {

std::map<std::string, std::string> preloaded(std::string name, std::string value) {
    return {
        {"LD_PRELOAD", MELVO_DISK_FAULTS_LIBRARY},
        // AddressSanitizer wants its own library first; this one only wraps
        // a few calls on their way to libc.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {std::move(name), std::move(value)},
    };
}

}  // namespace

std::map<std::string, std::string> slowFlushEnv(std::chrono::milliseconds delay) {
    return preloaded("MELVO_FAULT_FLUSH_DELAY_MS", std::to_string(delay.count()));
}

std::map<std::string, std::string> fullDiskEnv(const std::string& folder) {
    return preloaded("MELVO_FAULT_FULL_UNDER", folder);
}

bool diskFaultsLoaded(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string library = std::filesystem::path(MELVO_DISK_FAULTS_LIBRARY).filename().string();
    for (std::string line; std::getline(maps, line);) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

}  // namespace melvo::testing
