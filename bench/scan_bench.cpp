// zemlo_scan_bench <left> <right> [runs] [--memory]
//
// Times what a compare run does before it lists anything: both sides scanned in parallel (the
// right on a TScanThread, the left on this thread, as the run's ScanBothSides does), both lists
// sorted, then CompareSides. The steps are called on this thread with a step context of the
// bench's own, as a compare run hands them one: the two roots as Source and Destination, no
// exclusions, the roots watched for, and a sink that drops the lines and rows (a face that takes
// none).
//
// Prints one line per run (wall time, entries, entries/s, and its split into scan (with each
// side's sort on its own thread) and compare), then the median over the runs and the peak RSS of
// the process. With --memory, the first run is also measured for memory (see PrintMemory for the
// method), and its figures are printed before the timings.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "compare.h"
#include "filters.h"
#include "scan.h"
#include "step_context.h"

namespace {

using zemlo::TEntry;
using zemlo::TEntryArray;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return -1;
}

// Sets the peak RSS (VmHWM) back to the current RSS (Linux clear_refs "5"). False when refused.
bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

long PeakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;  // KiB on Linux
}

// Bytes the allocator has handed out and not taken back (small chunks plus mmapped ones).
long long HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<long long>(mi.uordblks) + static_cast<long long>(mi.hblkhd);
}

struct Sides {
  TEntryArray left, right;
  int32_t left_count = 0, right_count = 0;
};

struct Phases {
  double scan = 0, compare = 0;
};

// What a compare run hands its steps, with nothing listening to their lines and rows.
class BenchContext final : public zemlo::TRunSink {
 public:
  explicit BenchContext(zemlo::TSyncOptions options)
      : options_(std::move(options)), filter_(options_.ExcludePatterns, options_.IncludePatterns) {
    options_.Source = zemlo::NormaliseFolder(options_.Source);
    options_.Destination = zemlo::NormaliseFolder(options_.Destination);
  }
  zemlo::TStepContext Context() {
    zemlo::TStepContext ctx;
    ctx.fs = zemlo::FileSystem::Default();
    ctx.options = &options_;
    ctx.progress = &progress_;
    ctx.sink = this;
    ctx.exclusions = &exclusions_;
    if (!filter_.Empty()) ctx.filter = &filter_;
    if (keep_excluded) ctx.excluded = &excluded_;
    ctx.roots = &roots_;
    return ctx;
  }
  const zemlo::TSyncOptions& Options() const { return options_; }
  zemlo::TSyncSummary& Summary() { return summary_; }
  // The scans keep what the filters leave out, as for a window that lists it (--keep-excluded).
  bool keep_excluded = false;
  std::size_t ExcludedKept() const { return excluded_.items.size(); }
  void ClearExcluded() { excluded_.items.clear(); }

  void Log(const std::string&) override {}
  void SetStatus(const std::string&) override {}
  void AddRow(zemlo::TRowCode, zemlo::TRowSide, const TEntry&, const std::string&, std::string_view,
              const TEntry*) override {}
  void SetRowResult(const std::string&, const std::string&, zemlo::TRowCode) override {}
  bool WantsRowResults() const override { return false; }
  void SetProgress(int32_t, int32_t) override {}
  void RaiseRowProgress(std::string_view, int32_t) override {}
  void HoldLogFlush(bool) override {}

 private:
  zemlo::TSyncOptions options_;
  zemlo::TRunProgress progress_;
  zemlo::TSyncSummary summary_;
  std::set<std::string, std::less<>> exclusions_;
  zemlo::TPathFilter filter_;
  zemlo::TRootWatch roots_;
  zemlo::TExcludedSink excluded_;
};

// The destination's scan thread as a run has it: it sorts its list when the scan is done.
class SortingScan final : public zemlo::TScanThread {
 public:
  using TScanThread::TScanThread;

 protected:
  void Execute() override {
    TScanThread::Execute();
    zemlo::SortEntries(Entries, Count);
  }
};

// One scan+sort+compare, exactly as a compare run does it: each side sorted by the thread that
// scanned it, then the sorted lists compared. "scan" is until both sides are scanned and sorted.
double RunOnce(BenchContext& run, Sides& s, Phases* phases) {
  using Clock = std::chrono::steady_clock;
  auto secs = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const auto t0 = Clock::now();
  // The two scans share the folders near their roots, as in a run.
  zemlo::TScanShare share;
  SortingScan dest_scan(run.Context(), run.Options().Destination);
  dest_scan.Share = &share;
  dest_scan.Start();
  std::vector<std::string> unlisted_source;
  zemlo::ScanTree(run.Context(), run.Options().Source, s.left, s.left_count, nullptr,
                  &unlisted_source, nullptr, &share, 0);
  zemlo::HelpOtherScan(run.Context(), &share, 0);
  zemlo::SortEntries(s.left, s.left_count);
  dest_scan.WaitFor();
  s.right = std::move(dest_scan.Entries);
  s.right_count = dest_scan.Count;
  const auto t_scanned = Clock::now();
  zemlo::CompareSides(run.Context(), s.left, s.right, s.left_count, s.right_count, run.Summary());
  const auto t1 = Clock::now();
  phases->scan = secs(t0, t_scanned);
  phases->compare = secs(t_scanned, t1);
  for (const std::string& line : dest_scan.LogLines) std::fprintf(stderr, "%s\n", line.c_str());
  return secs(t0, t1);
}

struct TextBytes {
  long long path = 0;      // sum of RelPath().size()
  long long key = 0;       // key bytes stored apart from the path (only where they differ)
  long long reserved = 0;  // text blocks the arrays allocated
};

TextBytes CountText(const TEntryArray& a, int32_t count, TextBytes t) {
  for (int32_t i = 0; i < count; ++i) {
    t.path += static_cast<long long>(a[i].RelPath().size());
    if (a[i].Key().data() != a[i].RelPath().data())
      t.key += static_cast<long long>(a[i].Key().size());
  }
  t.reserved += static_cast<long long>(a.TextBytesReserved());
  return t;
}

void PrintMemory(const Sides& s, long rss_before_kib, long peak_before_kib, long long heap_before,
                 long rss_after_kib, long peak_after_kib, long long heap_after) {
  const long long entries = static_cast<long long>(s.left_count) + s.right_count;
  if (entries == 0) return;
  TextBytes t = CountText(s.left, s.left_count, {});
  t = CountText(s.right, s.right_count, t);
  const double n = static_cast<double>(entries);
  // The peak was reset to the RSS just before the run when the system allowed it; otherwise an
  // earlier peak above the RSS before the run would hide part of the run's growth.
  // The kernel updates the peak lazily: an RSS read after the run can exceed it by a page or so.
  const long long peak_delta = (static_cast<long long>(std::max(peak_after_kib, rss_after_kib)) -
                                static_cast<long long>(rss_before_kib)) *
                               1024;
  const long long rss_delta = (static_cast<long long>(rss_after_kib) - rss_before_kib) * 1024;
  const long long heap_delta = heap_after - heap_before;
  const long long arrays = static_cast<long long>(s.left.capacity() + s.right.capacity()) *
                           static_cast<long long>(sizeof(TEntry));
  std::printf(
      "memory: method: RSS (VmRSS) read just before the first run and after it; the peak\n");
  std::printf("memory: (VmHWM) %s just before the run and read after it.\n",
              peak_before_kib <= rss_before_kib + 64
                  ? "was reset to the RSS"
                  : "could NOT be reset: it is the process peak");
  std::printf("memory: bytes/entry = (peak - RSS before) / entries, path texts included.\n");
  std::printf("memory: entries (left+right)          : %lld\n", entries);
  std::printf("memory: RSS before / after / peak KiB  : %ld / %ld / %ld\n", rss_before_kib,
              rss_after_kib, peak_after_kib);
  std::printf("memory: path text bytes                : %lld (%.1f per entry)\n", t.path,
              static_cast<double>(t.path) / n);
  std::printf("memory: keys stored apart              : %lld (%.1f per entry)\n", t.key,
              static_cast<double>(t.key) / n);
  std::printf("memory: held after run                 : %.1f bytes per entry\n",
              static_cast<double>(rss_delta) / n);
  std::printf("memory: breakdown (allocator view, after the run):\n");
  std::printf("memory:   heap in use growth (mallinfo2): %lld (%.1f per entry)\n", heap_delta,
              static_cast<double>(heap_delta) / n);
  std::printf("memory:   entry arrays capacity x %zu B  : %lld (%.1f per entry; %zu+%zu slots)\n",
              sizeof(TEntry), arrays, static_cast<double>(arrays) / n, s.left.capacity(),
              s.right.capacity());
  std::printf("memory:   text blocks                  : %lld (%.1f per entry)\n", t.reserved,
              static_cast<double>(t.reserved) / n);
  std::printf("memory:   allocator overhead (rest)    : %.1f per entry\n",
              static_cast<double>(heap_delta - arrays - t.reserved) / n);
  std::printf("memory: peak bytes per entry, texts included: %.1f\n",
              static_cast<double>(peak_delta) / n);
}

int Usage() {
  std::fprintf(stderr,
               "usage: zemlo_scan_bench <left> <right> [runs] [--memory] [--exclude PATTERNS] "
               "[--keep-excluded]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  bool memory = false;
  bool keep_excluded = false;
  std::string exclude_patterns;  // ExcludePatterns of the run (";"-separated)
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--memory") {
      memory = true;
    } else if (a == "--keep-excluded") {
      keep_excluded = true;
    } else if (a == "--exclude" && i + 1 < argc) {
      exclude_patterns = argv[++i];
    } else if (a == "-h" || a == "--help") {
      return Usage();
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() < 2 || pos.size() > 3) return Usage();
  const int runs = pos.size() == 3 ? std::max(1, std::atoi(pos[2].c_str())) : 5;

  zemlo::TSyncOptions options;
  options.Mode = zemlo::TSyncMode::Compare;
  options.Source = pos[0];
  options.Destination = pos[1];
  options.LogFolder = "/tmp";
  options.ExcludePatterns = exclude_patterns;
  if (std::string why = zemlo::PatternListError("ExcludePatterns", exclude_patterns);
      !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  BenchContext run(options);
  run.keep_excluded = keep_excluded;

  std::vector<double> times;
  long long entries = 0;
  for (int r = 0; r < runs; ++r) {
    Sides s;
    if (memory && r == 0) ResetPeakRss();
    const long rss_before = StatusKiB("VmRSS");
    const long peak_before = StatusKiB("VmHWM");
    const long long heap_before = HeapInUse();
    Phases ph;
    run.ClearExcluded();
    const double secs = RunOnce(run, s, &ph);
    entries = static_cast<long long>(s.left_count) + s.right_count;
    if (memory && r == 0) {
      PrintMemory(s, rss_before, peak_before, heap_before, StatusKiB("VmRSS"), StatusKiB("VmHWM"),
                  HeapInUse());
    }
    times.push_back(secs);
    std::printf(
        "run %d: %.4f s  entries %lld (left %d, right %d)  %.0f entries/s  [scan %.4f  compare "
        "%.4f]\n",
        r + 1, secs, entries, s.left_count, s.right_count, static_cast<double>(entries) / secs,
        ph.scan, ph.compare);
    std::fflush(stdout);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.size() % 2
                            ? sorted[sorted.size() / 2]
                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("median: %.4f s  entries %lld  %.0f entries/s\n", median, entries,
              static_cast<double>(entries) / median);
  if (keep_excluded) std::printf("excluded items kept: %zu\n", run.ExcludedKept());
  std::printf("peak RSS: %ld KiB\n", PeakRssKiB());
  return 0;
}
