// Whole runs under random faults and stops, for a fixed set of seeds (see tests/chaos/chaos.h).
// ZEMLO_CHAOS_SEED=<n> runs that one seed instead, to replay a failure printed by `make chaos`.
#include "tests/chaos/chaos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace zemlo::chaos {
namespace {

// Seeds that once found a fault, kept so that it stays mended; then a plain range.
std::vector<std::uint64_t> Seeds() {
  if (const char* one = std::getenv("ZEMLO_CHAOS_SEED")) return {std::strtoull(one, nullptr, 10)};
  std::vector<std::uint64_t> seeds = {
      42,    // a held file whose time could not be set was deleted by the same run's clean-up
      324,   // a hold moved by copy whose original could not be deleted left its copy held
      447,   // the same, found by a run that also could not list a destination folder
      2300,  // a held name that could not be examined was taken as free, replacing a version
      2475,  // a copy left in the holding folder that could not be removed either is logged
  };
  // The Windows step (under Wine) runs a few of the range, to stay short.
#ifdef _WIN32
  constexpr std::uint64_t kLast = 5;
#else
  constexpr std::uint64_t kLast = 100;
#endif
  const std::size_t kept = seeds.size();
  for (std::uint64_t s = 1; s <= kLast; ++s)
    if (std::find(seeds.begin(), seeds.begin() + kept, s) == seeds.begin() + kept)
      seeds.push_back(s);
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
