// make chaos: runs many seeds of the randomized fault-injection harness (tests/chaos/chaos.h)
// over a few threads and prints the figures and every failing seed.
//   chaos_runner [--seeds N] [--first S] [--jobs J] [--seed S]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/chaos/chaos.h"

// Turns the flags into a range of seeds, sorts them by the thread count each will use, and lets a
// pool of workers draw from that list until it is used up. Workers share atomic totals, while one
// mutex guards the list of failing seeds and the printed reports. After the join the totals are
// printed, and the exit status is 0 with no failing seed, 1 with some, and 2 for an unknown flag.
int main(int argc, char** argv) {
  std::uint64_t seeds = 200, first = 1;
  int jobs = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--seeds") {
      seeds = value;
    } else if (flag == "--first") {
      first = value;
    } else if (flag == "--jobs") {
      jobs = static_cast<int>(value);
    } else if (flag == "--seed") {
      // Flags apply in order, so a later one overrides this: "--seed 7 --seeds 3" runs 7, 8 and 9.
      first = value;
      seeds = 1;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  // With no worker no seed would run, and the exit status would still be 0.
  if (jobs < 1) jobs = 1;
  std::atomic<std::uint64_t> next{0};
  std::atomic<long> calls{0}, runs{0}, faults{0}, stops{0}, cuts{0}, violations{0}, failing{0};
  std::mutex out_mu;
  std::vector<std::uint64_t> failing_seeds;
  // Seeds that want the same thread count run side by side (RunSeed lets only those run at
  // once): taken in that order, the pool stays full.
  std::vector<std::uint64_t> order;
  for (std::uint64_t k = 0; k < seeds; ++k) order.push_back(first + k);
  // Stable, so seeds with equal thread counts stay in ascending order.
  std::stable_sort(order.begin(), order.end(), [](std::uint64_t a, std::uint64_t b) {
    return zemlo::chaos::RunThreadsOf(a) < zemlo::chaos::RunThreadsOf(b);
  });
  auto work = [&] {
    for (;;) {
      // An index into order, not a seed; the atomic increment hands each index to one worker.
      const std::uint64_t k = next.fetch_add(1);
      if (k >= seeds) return;
      const std::uint64_t seed = order[k];
      zemlo::chaos::SeedResult r;
      try {
        r = zemlo::chaos::RunSeed(seed);
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole process; as a violation it makes just
        // this seed fail, with its calls and faults counted as 0.
        r.seed = seed;
        r.violations.push_back(std::string("harness exception: ") + e.what());
      }
      ++runs;
      faults += r.faults;
      calls += r.calls;
      if (r.stop) ++stops;
      if (r.cut) ++cuts;
      if (!r.violations.empty()) {
        ++failing;
        violations += static_cast<long>(r.violations.size());
        std::lock_guard<std::mutex> lock(out_mu);
        failing_seeds.push_back(seed);
        std::fputs(zemlo::chaos::Describe(r).c_str(), stdout);
        std::fflush(stdout);
      }
      const long done = runs.load();
      if (done % 500 == 0) {
        std::lock_guard<std::mutex> lock(out_mu);
        // Progress goes to stderr, which keeps it out of the report on stdout.
        std::fprintf(stderr, "... %ld runs\n", done);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int j = 0; j < jobs; ++j) pool.emplace_back(work);
  // Once all workers have ended, failing_seeds can be read without the lock; it is in order of
  // completion, not sorted.
  for (auto& t : pool) t.join();
  std::printf(
      "runs: %ld  file-system calls: %ld  faults injected: %ld  stops: %ld  power cuts: %ld  "
      "invariant violations: %ld (in %ld seeds)\n",
      runs.load(), calls.load(), faults.load(), stops.load(), cuts.load(), violations.load(),
      failing.load());
  if (!failing_seeds.empty()) {
    std::printf("failing seeds:");
    for (std::uint64_t s : failing_seeds) std::printf(" %llu", static_cast<unsigned long long>(s));
    std::printf("\n");
  }
  return failing.load() == 0 ? 0 : 1;
}
