// Randomized whole-run fault injection: a seed gives a pair of small trees, an option set and a
// schedule of failing file-system calls and a stop; the real engine runs on the real disk
// through a FaultFileSystem, and what it did is checked against snapshots taken before it ran.
// A second run without faults must then bring the destination to what the options ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemlo::chaos {

struct SeedResult {
  std::uint64_t seed = 0;
  int calls = 0;         // file-system calls of the run under faults
  int faults = 0;        // calls the schedule made fail
  bool stop = false;     // the schedule stopped the run
  std::string options;   // the option set, one line
  std::string schedule;  // every fault injected and the stop, one per line
  std::vector<std::string> violations;
};

// Runs one seed in a temporary folder of its own (removed afterwards). Safe to call from
// several threads at once.
SeedResult RunSeed(std::uint64_t seed);

// The text that lets a failing seed be replayed and understood.
std::string Describe(const SeedResult& r);

}  // namespace zemlo::chaos
