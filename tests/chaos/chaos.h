// Randomized whole-run fault injection: a seed gives a pair of small trees, an option set and a
// schedule of failing file-system calls and a stop; the real engine runs on the real disk
// through a FaultFileSystem, and what it did is checked against snapshots taken before it ran.
// A second run without faults must then bring the destination to what the options ask for.
//
// What every run must keep, whatever failed or stopped it:
//  - the source and the tree outside that links point to are unchanged;
//  - every destination file is what it was (its owner write bit aside: purge and hold make a
//    read-only file writable before removing it) or a complete copy of its source file (content,
//    time to the nanosecond), and every change is in the log as a copy, purge, hold, removal of
//    an expired held file or of a leftover temporary file; the summary's counts equal the log's;
//  - nothing that went lay at or below a source folder that was not fully listed, nothing went
//    that the options do not purge, and a held file is in the holding folder with its content;
//    no held file whose days have not passed is removed;
//  - no temporary file of this process is left.
// Faults that no step can work around must show in the summary of a run that was not stopped:
// a listing that failed (the folder is reported unlisted and ErrorCount is above 0), a failed
// copy of a source file (CopyFailures; a source that vanished is not a failure), a failed delete
// of a right-only file (PurgeFailures, or HoldFailures when the delete belonged to a hold moved
// by copy) and a failed folder removal (DirRemoveFailures). Faults that the run works around or
// that the rules do not count are not required to show: reads during a content comparison (the
// pair becomes Unknown), folder creation before the copies (each copy makes its folders again),
// a failed move into the holding folder (the copy fallback), look-ups, read-only checks, times
// and the log and report files. A run without faults and stops must report no failure at all.
// After the faulty run a run without faults (synchronize, mass deletion allowed) must succeed
// and leave nothing the options would still change: each source entry has a partner that is a
// complete copy or one the comparison rules leave alone, and with Purge no destination entry is
// without a partner.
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
