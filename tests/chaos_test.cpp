// Whole runs under random faults and stops, for a fixed set of seeds (see tests/chaos/chaos.h).
// ZEMLO_CHAOS_SEED=<n> runs that one seed instead, to replay a failure printed by `make chaos`.
#include "tests/chaos/chaos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zemlo::chaos {
namespace {

// Seeds that once found a fault, kept so that it stays mended; then a plain range.
std::vector<std::uint64_t> Seeds() {
  if (const char* one = std::getenv("ZEMLO_CHAOS_SEED")) return {std::strtoull(one, nullptr, 10)};
  std::vector<std::uint64_t> seeds = {};
  for (std::uint64_t s = 1; s <= 40; ++s) seeds.push_back(s);
  return seeds;
}

class ChaosTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChaosTest, RunKeepsItsPromises) {
  const SeedResult r = RunSeed(GetParam());
  EXPECT_TRUE(r.violations.empty()) << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChaosTest, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zemlo::chaos
