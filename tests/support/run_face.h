// A recording face for whole-run tests: starts a TSyncThread, serves its events on the test
// thread through a QueueInvoker (as the command-line face does) and keeps everything the run told
// its face. Also a scripted share connector and small helpers on the files a run writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "usync.h"
#include "platform/invoker.h"
#include "platform/locale_info.h"
#include "platform/share_connector.h"
#include "tests/support/run_lists.h"
#include "tests/support/temp_dir.h"

namespace zemlo::testing {

// What the face saw during one run.
struct RunRecord {
  std::vector<std::string> logs;
  std::vector<std::string> statuses;
  std::vector<std::string> questions;
  std::vector<Row> rows;
  int finished = 0;
  TSyncSummary summary;
  // The run's arrays as the face may read them in OnFinished.
  TEntryArray left, right;
  int32_t left_count = 0, right_count = 0;

  bool HasLog(const std::string& line) const {
    for (const auto& l : logs)
      if (l == line) return true;
    return false;
  }
  // Index of the first log line starting with prefix, or -1.
  int FindLog(const std::string& prefix) const {
    for (std::size_t i = 0; i < logs.size(); ++i)
      if (logs[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
};

struct RunHooks {
  bool answer = true;  // answer to every OnAsk question
  std::function<void(TSyncThread&)> before_start;
  std::function<void(TSyncThread&, const std::string& status)> on_status;
  std::function<void(TSyncThread&, const Row&)> on_row;
  // Called on the test thread after every Serve() of the waiting loop.
  std::function<void(TSyncThread&)> on_tick;
  bool attach_ask = true;
};

// Runs one whole run with a QueueInvoker served on this thread until OnFinished arrived.
inline RunRecord RunOnce(const TSyncOptions& options, FileSystem* fs = nullptr,
                         ShareConnector* connector = nullptr, const RunHooks& hooks = {}) {
  if (!fs) fs = FileSystem::Default();
  if (!connector) connector = ShareConnector::Default();
  RunRecord rec;
  QueueInvoker invoker;
  TSyncThread run(options, &invoker, fs, connector);
  run.OnLog = [&](const std::string& line) { rec.logs.push_back(line); };
  run.OnStatus = [&](const std::string& text, const TSyncSummary&) {
    rec.statuses.push_back(text);
    if (hooks.on_status) hooks.on_status(run, text);
  };
  run.OnRowAdded = [&](int32_t no, TRowCode code, const std::string& side,
                       const std::string& status, const std::string& size,
                       const std::string& action, const std::string& path) {
    rec.rows.push_back(Row{no, code, side, status, size, action, path});
    if (hooks.on_row) hooks.on_row(run, rec.rows.back());
  };
  if (hooks.attach_ask) {
    run.OnAsk = [&](const TQuestion& q) {
      rec.questions.push_back(q.Text);
      return hooks.answer;
    };
  }
  run.OnFinished = [&](const TSyncSummary& s) {
    ++rec.finished;
    rec.summary = s;
    rec.left = run.LeftEntries();
    rec.right = run.RightEntries();
    rec.left_count = run.StoredLeftCount();
    rec.right_count = run.StoredRightCount();
  };
  if (hooks.before_start) hooks.before_start(run);
  EXPECT_TRUE(run.Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool gave_up = false;
  while (rec.finished == 0) {
    invoker.Serve(50);
    if (hooks.on_tick) hooks.on_tick(run);
    if (!gave_up && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run did not finish in time; asking it to stop";
      gave_up = true;
      run.Terminate();
    }
  }
  run.WaitFor();
  return rec;
}

// A connector whose answers are scripted per share root; records every call.
class FakeConnector final : public ShareConnector {
 public:
  struct Attempt {
    std::string root, user, password;
  };
  void Answer(const std::string& root, TShareResult result, std::string reason = "") {
    results_[root] = {result, std::move(reason)};
  }
  TShareResult AddShareConnection(const std::string& root, const std::string& user,
                                  const std::string& password, std::string* reason) override {
    attempts.push_back({root, user, password});
    auto it = results_.find(root);
    if (it == results_.end()) {
      if (reason) reason->clear();
      return TShareResult::Connected;
    }
    if (reason) *reason = it->second.second;
    return it->second.first;
  }
  bool CancelShareConnection(const std::string& root) override {
    cancels.push_back(root);
    return cancel_ok;
  }

  bool cancel_ok = true;
  std::vector<Attempt> attempts;
  std::vector<std::string> cancels;

 private:
  std::map<std::string, std::pair<TShareResult, std::string>> results_;
};

// The lines of a file the run wrote. Every line must end in CR LF; a bare CR or LF is a failure.
inline std::vector<std::string> FileLines(const std::string& path) {
  const std::string content = ReadFile(path);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << path << ": last line has no CR LF";
      end = content.size();
    }
    std::string line = content.substr(pos, end - pos);
    if (line.find_first_of("\r\n") != std::string::npos) {
      ADD_FAILURE() << path << ": bare CR or LF in line: " << line;
    }
    lines.push_back(std::move(line));
    pos = end + 2;
  }
  return lines;
}

inline bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Escapes a literal for use inside a regular expression.
inline std::string Re(const std::string& literal) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(literal, special, R"(\$&)");
}

// Compare options on src and dst with the log folder logs; everything else off.
inline TSyncOptions BasicOptions(const std::string& src, const std::string& dst,
                                 const std::string& logs, TSyncMode mode = TSyncMode::Compare) {
  TSyncOptions o;
  o.Mode = mode;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = logs;
  o.LogName = "nightly";
  return o;
}

inline constexpr std::int64_t kT0 = 1600000000;  // 2020-09-13, a fixed file time

// A small tree with one entry of each status:
//   left:  a.txt (New, 3 B), newer.txt (Newer), older.txt (Older), same.txt (Same), sub (Same
//          dir), sub/deep.txt (New, 4 B)
//   right: gone.txt (Right-only, 2048 B), newer.txt, older.txt, same.txt, sub
inline void MakeSmallTree(const std::string& src, const std::string& dst) {
  WriteFile(src + "/a.txt", "aaa");
  WriteFile(src + "/newer.txt", "newer-left");
  WriteFile(dst + "/newer.txt", "nl");
  WriteFile(src + "/older.txt", "o");
  WriteFile(dst + "/older.txt", "older-right");
  WriteFile(src + "/same.txt", "same");
  WriteFile(dst + "/same.txt", "same");
  WriteFile(src + "/sub/deep.txt", "deep");
  MakeDirs(dst + "/sub");
  WriteFile(dst + "/gone.txt", std::string(2048, 'g'));
  SetMtime(src + "/a.txt", kT0);
  SetMtime(src + "/newer.txt", kT0 + 3600);
  SetMtime(dst + "/newer.txt", kT0);
  SetMtime(src + "/older.txt", kT0);
  SetMtime(dst + "/older.txt", kT0 + 3600);
  SetMtime(src + "/same.txt", kT0);
  SetMtime(dst + "/same.txt", kT0);
  SetMtime(src + "/sub/deep.txt", kT0);
  SetMtime(dst + "/gone.txt", kT0);
}

}  // namespace zemlo::testing
