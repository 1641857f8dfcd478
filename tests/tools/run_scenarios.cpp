// Runs a fixed set of synchronize scenarios through the engine's front door (TSyncRun and a
// TRunObserver, as a face does) on small trees it makes below the folder it is given, and prints
// a transcript of everything the runs showed: each log line, row, row result and question, the
// summary, and the destination trees afterwards. Whatever changes from one run of the program to
// the next (dates, times, durations, temporary names, the scratch folder's path) is masked, and
// what depends on the copy workers' order is sorted, so that two builds which behave alike print
// the same bytes: compare_scenarios.sh diffs two builds' transcripts.
//
// Usage: zemlo_run_scenarios SCRATCH_FOLDER > transcript.txt
// The folder is created when missing; the scenarios' own folders in it (s01-... to s10-...) are
// removed and made anew. Exit code 0 when every scenario ran, 1 on a usage or set-up error.
//
// Only the engine's public headers and platform/ are used, so that the program builds unchanged
// on both sides of a rearrangement of the engine's internals and its tests.

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/invoker.h"
#include "zemlo/engine/observer.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/run.h"
#include "zemlo/engine/summary.h"

// The fault-injecting file system: its only use is FailingCopies below.
#include "tests/support/fault_file_system.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1700000000;  // a fixed moment for the trees' files
constexpr std::int64_t kDay = 86400;

// ---- The one place that knows the fault-injecting file system ----------------------------------

// A file system whose copies fail for the paths whose last name is in fail: at once with the
// fault system's own reason, or, for the names in fail_part_way, after part of the temporary
// file was written (with EIO's text).
std::unique_ptr<FileSystem> FailingCopies(std::set<std::string> fail,
                                          std::set<std::string> fail_part_way = {}) {
  auto faulty = std::make_unique<FaultFileSystem>(FileSystem::Default());
  auto last_name = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  faulty->FailWhen(FaultFileSystem::Op::kCopy, [fail, last_name](const std::string& path) {
    return fail.count(last_name(path)) > 0;
  });
  faulty->SetCallHook([fail_part_way, last_name](FaultFileSystem::Op op, const std::string& path,
                                                 int) -> std::optional<FaultFileSystem::CallFault> {
    if (op != FaultFileSystem::Op::kCopy || fail_part_way.count(last_name(path)) == 0) {
      return std::nullopt;
    }
    FaultFileSystem::CallFault fault;
    fault.error = EIO;
    fault.partial = true;
    return fault;
  });
  return faulty;
}

// ---- Masking ------------------------------------------------------------------------------------

// Masks what differs between two runs of the same build: the scratch folder (as given and as the
// system resolves it), temporary names, dates, times, stamps and durations.
class Masker {
 public:
  void AddFolder(const std::string& folder) {
    if (!folder.empty() && std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
      folders_.push_back(folder);
    // The longest first, so that a folder is never masked by a prefix of itself.
    std::sort(folders_.begin(), folders_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }

  std::string operator()(std::string text) const {
    for (const std::string& folder : folders_) {
      for (std::size_t at = text.find(folder); at != std::string::npos;
           at = text.find(folder, at + kScratch.size())) {
        text.replace(at, folder.size(), kScratch);
      }
    }
    for (const auto& [pattern, replacement] : rules_) {
      text = std::regex_replace(text, pattern, replacement);
    }
    return text;
  }

 private:
  static inline const std::string kScratch = "<scratch>";
  std::vector<std::string> folders_;
  const std::vector<std::pair<std::regex, std::string>> rules_ = {
      // ".zemlo-tmp-<pid>-<process start>-<n>" and whatever a later spelling adds.
      {std::regex(R"(\.zemlo-tmp-[^/\\\s"'()\]]*)"), ".zemlo-tmp-<tmp>"},
      // Held names' stamps "(held 20261215-093000)" and report names "..._20261215-093000.txt"
      // ("_" is a word character, so no \b before the digits).
      {std::regex(R"((^|[^0-9])(19|20)[0-9]{6}-[0-9]{6}(?![0-9]))"), "$1<stamp>"},
      // The day log's name "..._20261215.log".
      {std::regex(R"((^|[^0-9])(19|20)[0-9]{6}(?![0-9]))"), "$1<day>"},
      {std::regex(R"(\b[0-9]{4}-[0-9]{2}-[0-9]{2}\b)"), "<date>"},
      {std::regex(R"(\b[0-9]{4}/[0-9]{2}/[0-9]{2}\b)"), "<date>"},
      {std::regex(R"(\b[0-9]{1,2}:[0-9]{2}:[0-9]{2}([.,][0-9]+)?\b)"), "<time>"},
      // Durations and rates: "0.012 s", "3.50 MB/s", "12 ms".
      {std::regex(R"(\b[0-9]+([.,][0-9]+)? (s|ms|MB/s)\b)"), "<n> $2"},
  };
};

Masker g_mask;

void Out(const std::string& line) { std::cout << g_mask(line) << '\n'; }

// ---- Trees --------------------------------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& content, std::int64_t mtime = kT0) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  if (utime(path.c_str(), &times) != 0) throw std::runtime_error("cannot set the time of " + path);
}

void MakeDir(const std::string& path, mode_t mode = 0755) {
  fs::create_directories(path);
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

void SetMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string Content(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7) % 61);
  return s;
}

std::string Fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below root, sorted by path: kind, size, content hash and permission bits (a link:
// its text's hash and the text itself).
void PrintTree(const std::string& label, const std::string& root) {
  Out("tree " + label + " (" + root + "):");
  if (!fs::exists(fs::symlink_status(root))) {
    Out("  (missing)");
    return;
  }
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    const std::string rel = it->path().lexically_relative(root).generic_string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      lines.push_back("  " + rel + "  (cannot be examined)");
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string line = "  " + g_mask(rel);
    if (S_ISDIR(st.st_mode)) {
      line += "  dir  -  -  " + std::string(mode);
    } else if (S_ISREG(st.st_mode)) {
      line += "  file  " + std::to_string(st.st_size) + "  " + Fnv1a(ReadAll(path)) + "  " + mode;
    } else if (S_ISLNK(st.st_mode)) {
      const std::string target = fs::read_symlink(it->path()).string();
      line += "  link  " + std::to_string(target.size()) + "  " + Fnv1a(target) + "  -> " + target;
    } else {
      line += "  other  -  -  " + std::string(mode);
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  if (lines.empty()) Out("  (empty)");
  for (const std::string& line : lines) Out(line);
}

std::vector<std::string> FileLines(const std::string& path, std::uintmax_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// ---- A recording face ---------------------------------------------------------------------------

const char* CodeName(TRowCode code) {
  switch (code) {
    case TRowCode::New:
      return "New";
    case TRowCode::Newer:
      return "Newer";
    case TRowCode::Older:
      return "Older";
    case TRowCode::Same:
      return "Same";
    case TRowCode::RightOnly:
      return "RightOnly";
    case TRowCode::Unknown:
      return "Unknown";
    case TRowCode::Done:
      return "Done";
    case TRowCode::Failed:
      return "Failed";
    case TRowCode::Excluded:
      return "Excluded";
  }
  return "?";
}

const char* AskName(AskKind kind) {
  switch (kind) {
    case AskKind::kCreateDestination:
      return "create-destination";
    case AskKind::kMassDeletion:
      return "mass-deletion";
    case AskKind::kMassChange:
      return "mass-change";
    case AskKind::kMassDeletionAndChange:
      return "mass-deletion-and-change";
  }
  return "?";
}

// Keeps every event the run raised, as transcript lines in the order they came, and answers
// its questions with answers (in order; Yes once they are used up).
class Recorder : public TRunObserver {
 public:
  std::vector<std::string> events;
  std::vector<bool> answers;
  std::set<std::string> copied_whole;  // rows whose copy reported 100 %
  TSyncSummary summary;
  int finished = 0;

  void OnLog(const std::string& line) override { events.push_back("log: " + line); }
  void OnRows(const std::vector<TRow>& rows) override {
    for (const TRow& r : rows) {
      events.push_back("row #" + std::to_string(r.RowNo) + ": " + CodeName(r.Code) + " | " +
                       StatusName(r.Status) + " | " + SideName(r.Side) + " | " +
                       (r.Kind == TEntryKind::Directory ? "dir" : "file") + " | " +
                       std::to_string(r.Bytes) + " (" + RowSizeText(r) + ") | " + r.Action + " | " +
                       r.FullPath);
    }
  }
  void OnRowProgress(const std::string& full_path, int32_t percent) override {
    if (percent == 100) copied_whole.insert(full_path);
  }
  void OnRowResult(const std::string& full_path, const std::string& result,
                   TRowCode code) override {
    events.push_back("result: " + result + " | " + CodeName(code) + " | " + full_path);
  }
  bool OnAsk(const TQuestion& question) override {
    const bool yes = asked_ < answers.size() ? answers[asked_] : true;
    ++asked_;
    events.push_back(std::string("ask: ") + AskName(question.Kind) + " -> " + (yes ? "Yes" : "No") +
                     " | " + question.Text);
    return yes;
  }
  void OnFinished(const TSyncSummary& s) override {
    summary = s;
    ++finished;
  }

 private:
  std::size_t asked_ = 0;
};

void PrintSummary(const TSyncSummary& s) {
  auto n = [](const char* name, std::int64_t v) {
    Out(std::string("  ") + name + " = " + std::to_string(v));
  };
  Out(std::string("summary: Mode = ") +
      (s.Mode == TSyncMode::Synchronize ? "Synchronize" : "Compare"));
  n("LeftCount", s.LeftCount);
  n("RightCount", s.RightCount);
  n("NewCount", s.NewCount);
  n("NewerCount", s.NewerCount);
  n("OlderCount", s.OlderCount);
  n("SameCount", s.SameCount);
  n("UnknownCount", s.UnknownCount);
  n("RightOnlyCount", s.RightOnlyCount);
  n("CopiedCount", s.CopiedCount);
  n("CopyFailures", s.CopyFailures);
  n("VerifiedCount", s.VerifiedCount);
  n("VerifyFailures", s.VerifyFailures);
  n("PurgedCount", s.PurgedCount);
  n("PurgeFailures", s.PurgeFailures);
  n("HeldCount", s.HeldCount);
  n("HoldFailures", s.HoldFailures);
  n("DirsRemoved", s.DirsRemoved);
  n("DirRemoveFailures", s.DirRemoveFailures);
  n("DirRemoveErrors", s.DirRemoveErrors);
  n("HeldExpiredCount", s.HeldExpiredCount);
  n("FlushFailures", s.FlushFailures);
  n("BytesCopied", s.BytesCopied);
  n("MovedCount", s.MovedCount);
  n("BytesMoved", s.BytesMoved);
  n("ErrorCount", s.ErrorCount);
  // Durations vary; whether one was measured at all is kept.
  Out(std::string("  ScanSeconds = ") + (s.ScanSeconds >= 0 ? "<n>" : "negative"));
  Out(std::string("  SyncSeconds = ") + (s.SyncSeconds >= 0 ? "<n>" : "negative"));
  Out("  LogFile = " + s.LogFile);
  Out("  ReportFile = " + s.ReportFile);
  Out(std::string("  CouldNotRun = ") + (s.CouldNotRun ? "true" : "false"));
  Out(std::string("  Stopped = ") + (s.Stopped ? "true" : "false"));
  Out("  EndReason = " + s.EndReason);
}

std::string OptionsText(const TSyncOptions& o) {
  std::string t = o.Mode == TSyncMode::Synchronize ? "Synchronize" : "Compare";
  auto flag = [&](const char* name, bool on) {
    if (on) t += std::string(" ") + name;
  };
  flag("Overwrite", o.Overwrite);
  flag("Purge", o.Purge);
  flag("CopyEmptyDirs", o.CopyEmptyDirs);
  flag("Verify", o.Verify);
  flag("IgnoreDate", o.IgnoreDate);
  flag("CompareMD5", o.CompareMD5);
  flag("ShowSame", o.ShowSame);
  flag("DelayDeletions", o.DelayDeletions);
  flag("DetectMoves", o.DetectMoves);
  flag("AllowMassDeletion", o.AllowMassDeletion);
  t += " CopyThreads=" + std::to_string(o.CopyThreads);
  if (o.DelayDeletions) t += " DelayDays=" + std::to_string(o.DelayDays);
  if (!o.Exclude.empty()) t += " Exclude=" + o.Exclude;
  return t;
}

// ---- Scenarios ----------------------------------------------------------------------------------

// One scenario's folders: left (source), right (destination) and logs, made anew.
struct Scenario {
  std::string dir, left, right, logs;

  std::string L(const std::string& rel) const { return left + "/" + rel; }
  std::string R(const std::string& rel) const { return right + "/" + rel; }
  std::string Held(const std::string& rel) const {
    return right + "/" + kHoldingFolderName + "/" + rel;
  }

  TSyncOptions Options() const {
    TSyncOptions o;
    o.Mode = TSyncMode::Synchronize;
    o.Source = left;
    o.Destination = right;
    o.LogFolder = logs;
    o.LogName = "scenario";
    o.CopyThreads = 1;
    return o;
  }
};

std::string g_scratch;

Scenario Begin(const std::string& name, const std::string& title, bool make_right = true) {
  Out("");
  Out("==================== " + name + ": " + title + " ====================");
  Scenario s;
  s.dir = g_scratch + "/" + name;
  fs::remove_all(s.dir);
  s.left = s.dir + "/left";
  s.right = s.dir + "/right";
  s.logs = s.dir + "/logs";
  MakeDir(s.left);
  if (make_right) MakeDir(s.right);
  return s;
}

struct RunSpec {
  RunSpec(std::string label_, TSyncOptions options_, FileSystem* file_system_ = nullptr,
          std::vector<bool> answers_ = {})
      : label(std::move(label_)),
        options(std::move(options_)),
        file_system(file_system_),
        answers(std::move(answers_)) {}

  std::string label;
  TSyncOptions options;
  FileSystem* file_system;    // null: the default one
  std::vector<bool> answers;  // the questions' answers, in order; Yes once they are used up
  // The copy workers' order decides the order of their events: print those of the copy phase
  // (after the last row, before the summary) sorted.
  bool sort_copy_phase = false;
};

// The summary's "Transfer rate" line is written only when the synchronize took a measurable time
// (SyncSeconds > 0), which a small tree on a fast disk may not: it stands in the transcript
// either way, so that its absence shows only when it is not a matter of timing. lines: log lines,
// each after prefix.
void WithTransferRate(std::vector<std::string>& lines, const std::string& prefix,
                      double sync_seconds) {
  if (sync_seconds != 0) return;
  const auto sync_time = std::find_if(lines.begin(), lines.end(), [&](const std::string& e) {
    return e.starts_with(prefix + "Sync time           : ");
  });
  if (sync_time != lines.end() &&
      (sync_time == lines.begin() || !(sync_time - 1)->starts_with(prefix + "Transfer rate"))) {
    lines.insert(sync_time, prefix + "Transfer rate       : 0 MB/s");
  }
}

// Runs spec to its end as a face does (its events served on this thread by a QueueInvoker) and
// prints what the run showed, then the destination tree.
void Run(const Scenario& s, RunSpec spec) {
  Out("");
  Out("---- run " + spec.label + ": " + OptionsText(spec.options));
  FileSystem* file_system = spec.file_system ? spec.file_system : FileSystem::Default();
  std::string message;
  const bool valid = ValidateOptions(spec.options, spec.options.Mode == TSyncMode::Synchronize,
                                     &message, file_system);
  Out(std::string("validate: ") + (valid ? "ok" : "refused") +
      (message.empty() ? "" : " | " + message));

  // The day log is appended to by every run of the scenario: this run's lines come after what
  // its file held before.
  std::map<std::string, std::uintmax_t> logs_before;
  if (fs::is_directory(spec.options.LogFolder)) {
    for (const auto& e : fs::directory_iterator(spec.options.LogFolder))
      logs_before[e.path().string()] = SizeOf(e.path().string());
  }

  Recorder recorder;
  recorder.answers = spec.answers;
  QueueInvoker invoker;  // made here, so that this thread is the one that serves the events
  {
    TSyncRun run(spec.options, &recorder, &invoker, file_system);
    if (!run.Start()) {
      Out("start: failed");
    } else {
      // The run's thread waits in Invoke until its call is served, so it cannot end while one
      // is pending: once it has ended, every event has been served.
      while (!run.Finished()) invoker.Serve(20);
      run.Wait();
    }
  }
  invoker.Serve(0);

  std::vector<std::string> events = recorder.events;
  WithTransferRate(events, "log: ", recorder.summary.SyncSeconds);
  if (spec.sort_copy_phase) {
    const auto last_row = std::find_if(events.rbegin(), events.rend(), [](const std::string& e) {
                            return e.starts_with("row #");
                          }).base();
    const auto summary = std::find_if(last_row, events.end(), [](const std::string& e) {
      return e.starts_with("log: -------------------- Summary");
    });
    std::sort(last_row, summary,
              [](const std::string& a, const std::string& b) { return g_mask(a) < g_mask(b); });
    events.insert(last_row,
                  "(the copy phase's events, sorted: their order depends on the workers)");
  }
  for (const std::string& e : events) Out(e);

  // What the run wrote to its files: the day log must hold the lines the face was shown; the
  // report is printed whole.
  const TSyncSummary& summary = recorder.summary;
  if (!summary.LogFile.empty()) {
    const auto before = logs_before.find(summary.LogFile);
    std::vector<std::string> written =
        FileLines(summary.LogFile, before == logs_before.end() ? 0 : before->second);
    std::vector<std::string> shown;
    for (const std::string& e : recorder.events) {
      if (e.starts_with("log: ")) shown.push_back(e.substr(5));
    }
    WithTransferRate(written, "", summary.SyncSeconds);
    WithTransferRate(shown, "", summary.SyncSeconds);
    if (written == shown) {
      Out("day log: " + std::to_string(written.size()) + " lines, those shown");
    } else {
      Out("day log: " + std::to_string(written.size()) + " lines, not those shown:");
      for (const std::string& line : written) Out("  | " + line);
    }
  }
  if (!summary.ReportFile.empty()) {
    for (const std::string& line : FileLines(summary.ReportFile)) Out("report: " + line);
  }
  for (const std::string& path : recorder.copied_whole) Out("copied whole: " + path);
  Out("finished events: " + std::to_string(recorder.finished));
  PrintSummary(recorder.summary);
  PrintTree("right", s.right);
}

void FirstSynchronize() {
  Scenario s = Begin("s01-first", "first synchronize into an empty folder with a nested tree");
  s.logs = s.dir + "/logs";
  WriteFile(s.L("a.txt"), "alpha\n");
  WriteFile(s.L("sub/b.txt"), Content(1500, 'b'));
  WriteFile(s.L("sub/deep/c.bin"), Content(70000, 'c'));
  WriteFile(s.L("sub/deep/deeper/d.txt"), "");
  WriteFile(s.L("sub/deep/deeper/run.sh"), "#!/bin/sh\necho hi\n");
  SetMode(s.L("sub/deep/deeper/run.sh"), 0755);
  WriteFile(s.L("ro.txt"), "read only");
  SetMode(s.L("ro.txt"), 0444);
  MakeDir(s.L("private"), 0700);
  WriteFile(s.L("private/key.txt"), "k");
  MakeDir(s.L("empty"));
  MakeDir(s.L("empty/nested-empty"));
  fs::create_symlink("sub/b.txt", s.L("link-to-b"));
  RunSpec first{"1a", s.Options()};
  Run(s, first);
  // The same again with nothing left to copy, and empty folders copied.
  RunSpec again{"1b", s.Options()};
  again.options.CopyEmptyDirs = true;
  Run(s, again);

  // A destination that does not exist yet: the run asks before it creates it.
  Scenario m = Begin("s01-missing", "first synchronize into a folder that does not exist", false);
  WriteFile(m.L("x/y.txt"), "y");
  RunSpec no{"1c", m.Options(), nullptr, {false}};
  Run(m, no);
  RunSpec yes{"1d", m.Options(), nullptr, {true}};
  Run(m, yes);
}

void Incremental() {
  Scenario s = Begin("s02-incremental", "newer, older, same and new files; Overwrite off and on");
  WriteFile(s.L("newer.txt"), "left is newer", kT0 + 100);
  WriteFile(s.R("newer.txt"), "right old", kT0);
  WriteFile(s.L("older.txt"), "left is older", kT0);
  WriteFile(s.R("older.txt"), "right is newer", kT0 + 100);
  WriteFile(s.L("same.txt"), "same", kT0);
  WriteFile(s.R("same.txt"), "same", kT0);
  WriteFile(s.L("same-size.txt"), "AAAA", kT0);  // same size and time: Same without MD5
  WriteFile(s.R("same-size.txt"), "BBBB", kT0);
  WriteFile(s.L("resized.txt"), "longer content", kT0);
  WriteFile(s.R("resized.txt"), "short", kT0);
  WriteFile(s.L("dir/new.txt"), "new", kT0);
  WriteFile(s.L("dir/newer2.txt"), "n2", kT0 + 5);
  WriteFile(s.R("dir/newer2.txt"), "n2", kT0);
  WriteFile(s.R("only-right.txt"), "stays without Purge", kT0);
  WriteFile(s.L("ro-target.txt"), "replacing a read-only file", kT0 + 50);
  WriteFile(s.R("ro-target.txt"), "read-only", kT0);
  SetMode(s.R("ro-target.txt"), 0444);
  RunSpec off{"2a", s.Options()};
  Run(s, off);
  RunSpec on{"2b", s.Options()};
  on.options.Overwrite = true;
  on.options.ShowSame = true;
  Run(s, on);
}

void Purge() {
  Scenario s = Begin("s03-purge", "Purge of right-only files and folders");
  WriteFile(s.L("keep.txt"), "keep", kT0);
  WriteFile(s.R("keep.txt"), "keep", kT0);
  WriteFile(s.L("keepdir/k.txt"), "k", kT0);
  WriteFile(s.R("keepdir/k.txt"), "k", kT0);
  WriteFile(s.R("keepdir/gone.txt"), "g", kT0);
  WriteFile(s.R("gone1.txt"), "1", kT0);
  WriteFile(s.R("olddir/x.txt"), "x", kT0);
  WriteFile(s.R("olddir/sub/y.txt"), "y", kT0);
  MakeDir(s.R("emptydir"));
  WriteFile(s.R("ro-gone.txt"), "read-only right-only", kT0);
  SetMode(s.R("ro-gone.txt"), 0444);
  WriteFile(s.L("added.txt"), "added", kT0);
  // More than half of the destination's files go: the run asks first. No, then Yes.
  RunSpec no{"3a", s.Options(), nullptr, {false}};
  no.options.Purge = true;
  Run(s, no);
  RunSpec yes{"3b", s.Options(), nullptr, {true}};
  yes.options.Purge = true;
  Run(s, yes);
}

void PurgeDelayed() {
  Scenario s = Begin("s04-hold", "Purge with DelayDeletions: held files, the holding folder");
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const char* name : {"k1", "k2", "k3", "k4"}) {
    WriteFile(s.L(name), name, kT0);
    WriteFile(s.R(name), name, kT0);
  }
  WriteFile(s.R("dir/one.txt"), "1", kT0);
  WriteFile(s.R("dir/two.txt"), "22", kT0);
  WriteFile(s.R("again.txt"), "second version", kT0);
  // Held before: one version of again.txt a day ago (kept beside the new one), and a file whose
  // seven days are over (removed by the clean-up).
  WriteFile(s.Held("again.txt"), "first version", now - kDay);
  WriteFile(s.Held("old/expired.txt"), "expired", now - 10 * kDay);
  RunSpec hold{"4a", s.Options()};
  hold.options.Purge = true;
  hold.options.DelayDeletions = true;
  hold.options.DelayDays = 7;
  Run(s, hold);
  // A later run neither compares nor purges the holding folder.
  RunSpec later{"4b", hold.options};
  Run(s, later);
}

void HoldFails() {
  Scenario s = Begin("s05-hold-fails", "a hold that fails: the holding folder's name is a file");
  for (const char* name : {"k1", "k2", "k3"}) {
    WriteFile(s.L(name), name, kT0);
    WriteFile(s.R(name), name, kT0);
  }
  WriteFile(s.R(kHoldingFolderName), "a file where the holding folder would be", kT0);
  WriteFile(s.R("r.txt"), "r", kT0);
  WriteFile(s.R("sub/h.txt"), "h", kT0);
  RunSpec hold{"5a", s.Options()};
  hold.options.Purge = true;
  hold.options.DelayDeletions = true;
  hold.options.DelayDays = 7;
  Run(s, hold);
}

// The trees of the copy-failure scenarios: new files, a newer file over an old one, and
// failures at once and part way.
void CopyFailureTrees(const Scenario& s) {
  for (int i = 1; i <= 8; ++i) {
    WriteFile(s.L("f" + std::to_string(i) + ".txt"), Content(100 * i, static_cast<char>('a' + i)),
              kT0);
  }
  WriteFile(s.L("big/part.bin"), Content(300000, 'p'), kT0);
  WriteFile(s.L("upd.txt"), "new content", kT0 + 10);
  WriteFile(s.R("upd.txt"), "old content", kT0);
  WriteFile(s.L("sub/ok.txt"), "ok", kT0);
}

void CopyFailures(const std::string& name, int workers) {
  Scenario s = Begin(name, "injected copy failures with " + std::to_string(workers) + " worker(s)");
  CopyFailureTrees(s);
  std::unique_ptr<FileSystem> faulty = FailingCopies({"f2.txt", "f5.txt", "upd.txt"}, {"part.bin"});
  RunSpec run{workers == 1 ? "6a" : "7a", s.Options(), faulty.get()};
  run.options.CopyThreads = workers;
  run.options.Verify = true;
  run.sort_copy_phase = workers > 1;
  Run(s, run);
}

void TooManyFailures() {
  Scenario s = Begin("s08-abort", "more than 50 copy failures end the run");
  for (int i = 0; i < 60; ++i) WriteFile(s.L("f" + std::to_string(100 + i)), "x", kT0);
  std::set<std::string> all;
  for (int i = 0; i < 60; ++i) all.insert("f" + std::to_string(100 + i));
  std::unique_ptr<FileSystem> faulty = FailingCopies(all);
  RunSpec run{"8a", s.Options(), faulty.get()};
  Run(s, run);
}

void CompareByContent() {
  Scenario s = Begin("s09-compare-md5", "a compare with CompareMD5");
  WriteFile(s.L("same-size-same-time.txt"), "AAAA", kT0);
  WriteFile(s.R("same-size-same-time.txt"), "BBBB", kT0);
  WriteFile(s.L("equal.txt"), "equal", kT0);
  WriteFile(s.R("equal.txt"), "equal", kT0);
  WriteFile(s.L("equal-other-time.txt"), "equal", kT0 + 100);
  WriteFile(s.R("equal-other-time.txt"), "equal", kT0);
  WriteFile(s.L("big.bin"), Content(200000, 'x'), kT0);
  std::string changed = Content(200000, 'x');
  changed[150000] ^= 1;
  WriteFile(s.R("big.bin"), changed, kT0);
  WriteFile(s.L("new.txt"), "n", kT0);
  WriteFile(s.R("right.txt"), "r", kT0);
  RunSpec run{"9a", s.Options()};
  run.options.Mode = TSyncMode::Compare;
  run.options.CompareMD5 = true;
  run.options.ShowSame = true;
  Run(s, run);
}

void Moves() {
  Scenario s = Begin("s10-moves", "DetectMoves: a moved file renamed on the destination");
  WriteFile(s.L("keep1.txt"), "1", kT0);
  WriteFile(s.R("keep1.txt"), "1", kT0);
  WriteFile(s.L("keep2.txt"), "2", kT0);
  WriteFile(s.R("keep2.txt"), "2", kT0);
  WriteFile(s.L("new/place/moved.bin"), Content(5000, 'm'), kT0);
  WriteFile(s.R("old/moved.bin"), Content(5000, 'm'), kT0);
  // Two candidates of one name: no move, a copy and a purge.
  WriteFile(s.L("twin/a/t.txt"), "t", kT0);
  WriteFile(s.L("twin/b/t.txt"), "t", kT0);
  WriteFile(s.R("gone/t.txt"), "t", kT0);
  RunSpec run{"10a", s.Options()};
  run.options.Purge = true;
  run.options.DetectMoves = true;
  Run(s, run);
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " SCRATCH_FOLDER\n";
    return 1;
  }
  // What the trees' permission bits are made of must not depend on the caller.
  umask(022);
  fs::create_directories(argv[1]);
  g_scratch = fs::absolute(argv[1]).lexically_normal().string();
  while (g_scratch.size() > 1 && g_scratch.back() == '/') g_scratch.pop_back();
  g_mask.AddFolder(g_scratch);
  g_mask.AddFolder(fs::canonical(g_scratch).string());

  Out("Scenarios of " + std::string(kProductTitle) + " through the engine's front door");
  FirstSynchronize();
  Incremental();
  Purge();
  PurgeDelayed();
  HoldFails();
  CopyFailures("s06-copy-failures-1", 1);
  CopyFailures("s07-copy-failures-3", 3);
  TooManyFailures();
  CompareByContent();
  Moves();
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  try {
    return zemlo::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "zemlo_run_scenarios: " << e.what() << '\n';
    return 1;
  }
}
