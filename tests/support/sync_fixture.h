// A fixture for whole synchronize runs over two temporary trees ("left" and "right"), with a
// face that records what the run showed. The run's events are handled inline on its thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/invoker.h"
#include "tests/support/temp_dir.h"
#include "usync.h"

namespace zemlo {

inline constexpr std::int64_t kDay = 86400;

// Records what a face would see of a run.
struct Face {
  std::vector<std::string> log;
  std::map<std::string, std::pair<std::string, TRowCode>> results;
  std::vector<std::string> questions;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<std::string> statuses;
  bool answer = true;
  int finished = 0;
  TSyncSummary summary;

  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  int CountPrefix(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

class SyncTest : public ::testing::Test {
 protected:
  std::string L(const std::string& rel = "") const {
    return tmp_ / (rel.empty() ? std::string("left") : "left/" + rel);
  }
  std::string R(const std::string& rel = "") const {
    return tmp_ / (rel.empty() ? std::string("right") : "right/" + rel);
  }
  std::string Holding(const std::string& rel = "") const {
    return R(rel.empty() ? kHoldingFolderName : std::string(kHoldingFolderName) + "/" + rel);
  }

  void SetUp() override {
    testing::MakeDirs(L());
    testing::MakeDirs(R());
    options_.Mode = TSyncMode::Synchronize;
    options_.Source = L();
    options_.Destination = R();
    options_.LogFolder = tmp_ / "logs";
    options_.LogName = "synctest";
  }

  // Runs the options to the end through fs; the face's handlers run on the run thread, one at a
  // time (InlineInvoker).
  Face Run(FileSystem* fs = FileSystem::Default(),
           std::function<void(TSyncThread&, Face&)> configure = {}) {
    Face face;
    InlineInvoker invoker;
    TSyncThread run(options_, &invoker, fs);
    run.OnLog = [&](const std::string& l) { face.log.push_back(l); };
    run.OnStatus = [&](const std::string& t, const TSyncSummary&) { face.statuses.push_back(t); };
    run.OnRowResult = [&](const std::string& p, const std::string& r, TRowCode c) {
      face.results[p] = {r, c};
    };
    run.OnProgress = [&](int32_t pos, int32_t max) { face.progress.push_back({pos, max}); };
    run.OnAsk = [&](const TQuestion& q) {
      face.questions.push_back(q.Text);
      return face.answer;
    };
    run.OnFinished = [&](const TSyncSummary& s) {
      face.summary = s;
      ++face.finished;
    };
    if (configure) configure(run, face);
    run.Start();
    run.WaitFor();
    EXPECT_EQ(face.finished, 1);
    return face;
  }

  // The destination's files (content by relative path, as spelled on disk).
  std::map<std::string, std::string> DestFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(R())) {
      if (!e.is_regular_file()) continue;
      files[std::filesystem::relative(e.path(), R()).string()] =
          testing::ReadFile(e.path().string());
    }
    return files;
  }

  // Writes a file with an mtime (seconds since the epoch).
  void Put(const std::string& path, const std::string& content, std::int64_t mtime) {
    testing::WriteFile(path, content);
    testing::SetMtime(path, mtime);
  }

  testing::TempDir tmp_;
  TSyncOptions options_;
  const std::int64_t t0_ = 1700000000;  // a fixed moment, far from any boundary
};

}  // namespace zemlo
