// zemlo_sync_bench <left> <right> [--log DIR] [--threads N] [--quiet] [--purge] [--detect-moves]
//                  [--delay] [--hold-replaced] [--compare] [--dest-user NAME --dest-auth FILE]
//
// One full synchronize run (or, with --compare, a compare run) of the engine, as the faces start
// it: a TSyncRun with Mode=Synchronize (no overwrite of older files; purge and moved files only
// with --purge and --detect-moves; delayed deletion with --delay, replaced versions kept with
// --hold-replaced as well, and mass changes allowed), CopyThreads N (default 4) and its log and
// report files in DIR (default $ZEMLO_BENCH_DIR/logs, ZEMLO_BENCH_DIR defaulting to
// /tmp/zemlo-bench), started and waited for. Events go through an InlineInvoker; a missing
// destination is created (the question is answered yes). Prints the summary's counts, the run's
// wall time, its scan and sync phases and the peak RSS; the exit code is 0 only for a run that
// completed without errors. A share destination gets its user name from --dest-user and its
// password from the "password = ..." line of FILE (an smbclient authentication file, mode 0600),
// so that it never shows on a command line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/invoker.h"
#include "platform/smb/share_worker.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/run.h"

int main(int argc, char** argv) {
  // Copies to a share run on helper processes of this program, as they do in ZemloGUI.
  zemlo::RunShareWorkerIfAsked(argc, argv);
  std::vector<std::string> pos;
  const char* base = std::getenv("ZEMLO_BENCH_DIR");
  std::string log_dir = std::string(base && *base ? base : "/tmp/zemlo-bench") + "/logs";
  int threads = 4;
  bool quiet = false;
  bool purge = false, detect_moves = false, delay = false, hold_replaced = false;
  bool compare = false;
  std::string dest_user, dest_auth;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) {
      log_dir = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--dest-user" && i + 1 < argc) {
      dest_user = argv[++i];
    } else if (a == "--dest-auth" && i + 1 < argc) {
      dest_auth = argv[++i];
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--purge") {
      purge = true;
    } else if (a == "--detect-moves") {
      detect_moves = true;
    } else if (a == "--delay") {
      delay = true;
    } else if (a == "--hold-replaced") {
      hold_replaced = true;
    } else if (a == "--compare") {
      compare = true;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) {
    std::fprintf(stderr,
                 "usage: zemlo_sync_bench <left> <right> [--log DIR] [--threads N] [--purge] "
                 "[--detect-moves] [--delay] [--hold-replaced] [--compare]\n");
    return 1;
  }

  zemlo::TSyncOptions options;
  options.Mode = compare ? zemlo::TSyncMode::Compare : zemlo::TSyncMode::Synchronize;
  options.Source = pos[0];
  options.Destination = pos[1];
  options.LogFolder = log_dir;
  options.LogName = "zemlo_sync_bench";
  options.CopyThreads = threads;
  options.Purge = purge;
  options.DetectMoves = detect_moves;
  options.DelayDeletions = delay || hold_replaced;
  options.HoldReplaced = hold_replaced;
  options.AllowMassChanges = true;
  options.DestUser = dest_user;
  if (!dest_auth.empty()) {
    std::ifstream in(dest_auth);
    for (std::string line; std::getline(in, line);) {
      const std::string key = "password = ";
      if (line.rfind(key, 0) == 0) options.DestPassword = line.substr(key.size());
    }
  }

  // The face: the summary, and (unless --quiet) the lines that tell of trouble; no rows, no row
  // progress, no row results.
  struct Face final : zemlo::TRunObserver {
    bool quiet = false;
    zemlo::TSyncSummary summary;
    bool TakesLogLines() const override { return !quiet; }
    bool TakesRows() const override { return false; }
    bool TakesRowProgress() const override { return false; }
    bool TakesRowResults() const override { return false; }
    void OnLog(const std::string& line) override {
      // Only the lines that tell of trouble; the rest is in the log file.
      if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0 ||
          line.rfind("Failed", 0) == 0) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
    bool OnAsk(const zemlo::TQuestion&) override { return true; }
    void OnFinished(const zemlo::TSyncSummary& s) override { summary = s; }
  } face;
  face.quiet = quiet;
  zemlo::InlineInvoker invoker;
  zemlo::TSyncRun run(options, &face, &invoker);
  const zemlo::TSyncSummary& summary = face.summary;

  const auto t0 = std::chrono::steady_clock::now();
  if (!run.Start()) {
    std::fprintf(stderr, "could not start the run\n");
    return 3;
  }
  run.Wait();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "zemlo sync: %.3f s  left %d  right %d  copied %d  failed %d  bytes %lld  scan %.3f s  "
      "sync %.3f s  peak RSS %ld KiB  moved %d  purged %d%s\n",
      secs, summary.LeftCount, summary.RightCount, summary.CopiedCount, summary.CopyFailures,
      static_cast<long long>(summary.BytesCopied), summary.ScanSeconds, summary.SyncSeconds,
      ru.ru_maxrss, summary.MovedCount, summary.PurgedCount,
      summary.CouldNotRun ? "  (could not run)" : "");
  if (summary.CouldNotRun) return 3;
  return summary.ErrorCount > 0 || summary.Stopped ? 2 : 0;
}
