// zemlo_bench_profile <profile.zmp> <left> <right> <log folder> [copy threads]
//
// Writes the profile that bench/run_bench.sh hands to the command-line face: a synchronize run
// from left to right without purge, with the given copy threads (default 4) and its log folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "zemlo/engine/options.h"
#include "profiles/profile.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr,
                 "usage: zemlo_bench_profile <profile.zmp> <left> <right> <log folder> [threads]\n");
    return 1;
  }
  zemlo::TSyncOptions options;
  options.Mode = zemlo::TSyncMode::Synchronize;
  options.Source = argv[2];
  options.Destination = argv[3];
  options.LogFolder = argv[4];
  options.CopyThreads = argc == 6 ? std::atoi(argv[5]) : 4;
  try {
    zemlo::SaveProfile(argv[1], options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
