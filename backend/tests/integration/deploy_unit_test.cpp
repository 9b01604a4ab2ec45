// deploy/melvo.service as systemd reads it: systemd-analyze finds nothing to
// warn about (with ExecStart pointed at the binary under test, as verify
// wants an executable there), the service runs unprivileged and hardened,
// and every folder it is told to write to is a folder it may write to.
// Skipped where systemd-analyze is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/service.hpp"

namespace melvo::testing {
namespace {

const fs::path unitFile = fs::path(MELVO_SOURCE_DIR) / "deploy" / "melvo.service";

struct CommandRun {
    int status = -1;
    std::string output;  // standard output and error together
};

CommandRun run(const std::string& command) {
    CommandRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

bool haveSystemdAnalyze() { return run("command -v systemd-analyze").status == 0; }

// Every value of each key of the [Service] section, in order.
std::multimap<std::string, std::string> serviceSettings(const std::string& text) {
    std::multimap<std::string, std::string> out;
    std::istringstream in(text);
    bool inService = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inService = line == "[Service]";
            continue;
        }
        const auto eq = line.find('=');
        if (inService && eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unit with ExecStart replaced, written into dir.
fs::path unitForTest(const TempDir& dir) {
    std::istringstream in(readAll(unitFile));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ExecStart=")) line = "ExecStart=" + fs::absolute(serviceBinary()).string();
        out += line + "\n";
    }
    return dir.write("melvo.service", out);
}

TEST(DeployUnit, SystemdFindsNothingToWarnAbout) {
    if (!haveSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir dir;
    const fs::path unit = unitForTest(dir);
    const CommandRun verify = run("systemd-analyze verify '" + unit.string() + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "") << "every warning counts";
    // The exposure systemd sees, on its scale of 0 to 100 (14 when written; it
    // prints 1.4).
    const CommandRun security = run("systemd-analyze security --offline=yes --threshold=20 '" + unit.string() + "'");
    EXPECT_EQ(security.status, 0) << security.output;
}

TEST(DeployUnit, UnprivilegedHardenedAndWritableWhereItWrites) {
    const auto s = serviceSettings(readAll(unitFile));
    auto one = [&s](const std::string& key) {
        EXPECT_EQ(s.count(key), 1u) << key;
        const auto it = s.find(key);
        return it == s.end() ? std::string() : it->second;
    };
    EXPECT_NE(one("User"), "");
    EXPECT_NE(one("User"), "root");
    const std::map<std::string, std::string> hardening = {
        {"NoNewPrivileges", "yes"}, {"PrivateTmp", "yes"},    {"ProtectSystem", "strict"},
        {"ProtectHome", "yes"},     {"PrivateDevices", "yes"}, {"CapabilityBoundingSet", ""},
    };
    for (const auto& [key, want] : hardening) EXPECT_EQ(one(key), want) << key;

    std::map<std::string, std::string> env;
    for (auto [it, end] = s.equal_range("Environment"); it != end; ++it) {
        const auto eq = it->second.find('=');
        env[it->second.substr(0, eq)] = it->second.substr(eq + 1);
    }
    std::vector<fs::path> writable;
    std::istringstream paths(one("ReadWritePaths"));
    for (std::string p; paths >> p;) writable.push_back(p);
    auto mayWrite = [&writable](const fs::path& p) {
        for (const auto& w : writable) {
            const auto rel = p.lexically_relative(w);
            if (!rel.empty() && *rel.begin() != "..") return true;
        }
        return false;
    };
    ASSERT_TRUE(env.contains("DOCUMENTS_DIR") && env.contains("FALLBACK_CONFIG_PATH"));
    EXPECT_TRUE(mayWrite(env["DOCUMENTS_DIR"])) << env["DOCUMENTS_DIR"];
    EXPECT_TRUE(mayWrite(fs::path(env["FALLBACK_CONFIG_PATH"]).parent_path())) << env["FALLBACK_CONFIG_PATH"];
    EXPECT_FALSE(mayWrite(env["STATIC_DIR"])) << "the front-end is only read";
}

}  // namespace
}  // namespace melvo::testing
