// For whole-run tests, beside the recording face (run_recorder.h): a scripted share connector,
// the options of a plain run, a small tree of each status and helpers on the files a run writes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/locale_info.h"
#include "platform/share_connector.h"
#include "tests/support/run_lists.h"
#include "tests/support/run_recorder.h"
#include "tests/support/small_tree.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/options.h"

namespace zemlo::testing {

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

}  // namespace zemlo::testing
