#include "core/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace melvo {
namespace {

TEST(QuotaCpus, RoundsUpAndReadsNoLimitAsNone) {
    EXPECT_EQ(quotaCpus(200000, 100000), 2u);
    EXPECT_EQ(quotaCpus(150000, 100000), 2u);
    EXPECT_EQ(quotaCpus(50000, 100000), 1u);
    EXPECT_EQ(quotaCpus(1, 100000), 1u);
    EXPECT_EQ(quotaCpus(-1, 100000), std::nullopt);
    EXPECT_EQ(quotaCpus(100000, 0), std::nullopt);

    EXPECT_EQ(cpuMaxLimit("max 100000\n"), std::nullopt);
    EXPECT_EQ(cpuMaxLimit("250000 100000\n"), 3u);
    EXPECT_EQ(cpuMaxLimit("100000"), std::nullopt);
    EXPECT_EQ(cpuMaxLimit("lots 100000"), std::nullopt);
    EXPECT_EQ(cpuMaxLimit(""), std::nullopt);
}

TEST(CgroupPathsOf, FindsTheUnifiedAndTheCpuControllersGroups) {
    const CgroupPaths hybrid = cgroupPathsOf("9:name=systemd:/\n3:cpuset:/\n2:cpu,cpuacct:/box/app\n0::/box\n");
    EXPECT_EQ(hybrid.unified, "/box");
    EXPECT_EQ(hybrid.cpuController, "/box/app");
    const CgroupPaths v2 = cgroupPathsOf("0::/user.slice/app.scope");
    EXPECT_EQ(v2.unified, "/user.slice/app.scope");
    EXPECT_EQ(v2.cpuController, "");
    // "cpuacct" alone is not the controller that limits.
    EXPECT_EQ(cgroupPathsOf("2:cpuacct:/x\n").cpuController, "");
    EXPECT_EQ(cgroupPathsOf("garbage\n\n").unified, "");
}

TEST(UsableCpus, NeverMoreThanTheAffinityMask) {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
    EXPECT_GE(usableCpus(), 1u);
    EXPECT_LE(usableCpus(), allowed);
}

}  // namespace
}  // namespace melvo
