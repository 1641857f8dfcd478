// A fixture for whole synchronize runs over two temporary trees ("left" and "right"), with the
// recording face (run_recorder.h). The run's events are handled inline on its thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_recorder.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/run.h"

namespace zemlo {

inline constexpr std::int64_t kDay = 86400;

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

  // Runs the options to the end through fs, through the front door; the recorder's handlers run
  // on the run's thread as it raises the events (Delivery::kInline). configure sees the run and
  // the recorder before the run starts.
  testing::RunResult Run(
      FileSystem* fs = FileSystem::Default(),
      const std::function<void(TSyncRun&, testing::RunResult&)>& configure = {}) {
    testing::RunResult rec;
    testing::RunHooks hooks;
    if (configure) hooks.before_start = [&](TSyncRun& run) { configure(run, rec); };
    testing::RecordRun(&rec, options_, fs, nullptr, hooks, testing::Delivery::kInline);
    return rec;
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
