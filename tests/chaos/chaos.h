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
//
// Most seeds also draw (apart from the rest, so that a seed's trees and faults stay what they
// were) case twins in the source ("Report.txt" and "report.txt", "Ä.txt" and "ä.txt", folders
// "Docs" and "docs" holding files of one name), and a destination that folds letter case behind
// the folding seam (tests/support/folding_file_system.h): one whose rules say so, one whose
// rules say not but whose probe finds it out (each spelling with a number of its own, as
// exfat-fuse gives them), or one the run cannot find out about at all. There:
//  - a destination file holds its old content or the complete copy of the source entry of its
//    own spelling, never a twin's (where the run cannot find out, a file that was not there may
//    hold the copy of a twin that went into its folder);
//  - a synchronize whose source holds twins never reports success, and each source entry that
//    is not copied is named in a line ("Copy failed ... letter case ...") or lies below one;
//    those refusals are then the only errors a run without faults may have;
//  - a run after the settling one changes nothing and refuses the same names (no copy taking
//    turns with its twin).
// And every run goes to the disk through a power-cut model (tests/chaos/power_cut_file_system.h):
// sessions may hold copies until Commit, and at a random call of some seeds the disk dies
// (every later call fails with EIO). No copy is read, timed or moved while its session holds it;
// none is reported copied before its Commit; success is never reported while a change below
// the destination is not yet flushed (FlushFileSystem); after a cut every replaced file holds its
// old or new content and every new file is complete or absent, and the run without faults
// settles the rest.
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
  bool cut = false;      // the power-cut model's disk died during the run
  std::string options;   // the option set, one line
  int threads = 0;       // RunThreads for the seed's run (RunThreadsOf)
  std::string schedule;  // every fault injected and the stop, one per line
  std::vector<std::string> violations;
};

// The threads a seed's run spreads its work over (RunThreads): 1, 2, 4 or 7, drawn from the
// seed alone.
int RunThreadsOf(std::uint64_t seed);

// Runs one seed in a temporary folder of its own (removed afterwards). Safe to call from
// several threads at once.
SeedResult RunSeed(std::uint64_t seed);

// The text that lets a failing seed be replayed and understood.
std::string Describe(const SeedResult& r);

}  // namespace zemlo::chaos
