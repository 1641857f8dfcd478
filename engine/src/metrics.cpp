/*
 * Turns the summary of a finished run into a text of gauges labelled with the profile, and writes
 * that text as the whole content of the metrics file. The time of the last success has to outlive
 * runs that did not succeed, so before such a run overwrites the file, its old text is read and
 * the value carried over into the new one. The old value is found by the exact text the writer
 * puts in front of it, so metric name, label order and escaping must stay the same on both sides.
 */
#include "zemlo/engine/metrics.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/text.h"
#include "platform/whole_file.h"

namespace zemlo {

namespace {

constexpr const char* kLastSuccessMetric = "zemlo_run_last_success_time_seconds";
// An earlier metrics file is a few kilobytes; a larger file at the path is not one of ours.
constexpr std::size_t kMaxOldFileSize = std::size_t{1} << 20;

// A number as the format writes it: '.' as the decimal point whatever the locale, no exponent.
std::string Number(double value, int decimals) {
  // NaN and the infinities would come out as words, so they are written as 0.
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  // With 3 decimals 1.5 becomes "1.500". A value with more digits than the buffer holds, such as
  // 1e300, makes to_chars fail and is written as 0 too.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string Number(int64_t value) { return std::to_string(value); }

struct Metric {
  const char* name;
  const char* help;
};

}  // namespace

// The order of the tests ranks the outcomes: a stop wins over both other failures, so a stopped
// run with 3 errors is kStopped, and errors count only for a run that was neither stopped nor
// unable to run.
RunOutcome RunOutcomeFor(const TSyncSummary& summary) {
  if (summary.CouldNotRun && !summary.Stopped) return RunOutcome::kCouldNotRun;
  if (summary.Stopped) return RunOutcome::kStopped;
  if (summary.ErrorCount > 0) return RunOutcome::kErrors;
  return RunOutcome::kSuccess;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    const char c = value.front();
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      const std::size_t length = Utf8SequenceLength(value);
      // Only the one bad byte is replaced and reading resumes at the next, so a stray 0xFF between
      // "a" and "b" costs neither letter.
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        value.remove_prefix(1);
        continue;
      }
      out.append(value.substr(0, length));
      value.remove_prefix(length);
      continue;
    }
    // Reached only by the three escaped characters, each one byte long; the other branches have
    // advanced already.
    value.remove_prefix(1);
  }
  return out;
}

std::string MetricsText(const RunMetrics& run) {
  const TSyncSummary& s = run.summary;
  const std::string profile = "profile=\"" + EscapeLabelValue(run.profile) + "\"";
  std::string text;
  // Every metric is a gauge: each value is the last run's, replaced by the next run.
  const auto metric = [&text](const Metric& m) {
    text += std::string("# HELP ") + m.name + " " + m.help + "\n";
    text += std::string("# TYPE ") + m.name + " gauge\n";
  };
  const auto sample = [&text, &profile](const char* name, const std::string& extra_labels,
                                        const std::string& value) {
    text += std::string(name) + "{" + profile + extra_labels + "} " + value + "\n";
  };
  const auto single = [&](const Metric& m, const std::string& value) {
    metric(m);
    sample(m.name, "", value);
  };
  const RunOutcome result = RunOutcomeFor(s);
  // A successful run is its own last success; any other repeats the time carried over, with a
  // negative one raised to 0, the value for none known.
  const double last_success =
      result == RunOutcome::kSuccess ? run.end_time : std::max(run.last_success_time, 0.0);
  single({"zemlo_run_end_time_seconds", "End of the last run, in seconds since the Unix epoch."},
         Number(run.end_time, 3));
  single({kLastSuccessMetric,
          "End of the last successful run, in seconds since the Unix epoch; 0 when none is known."},
         Number(last_success, 3));
  // The enumerator's number is what gets published, so the values of RunOutcome must keep matching
  // this help text.
  single({"zemlo_run_result",
          "Result of the last run: 0 success, 1 errors, 2 stopped, 3 could not run."},
         Number(static_cast<int64_t>(result)));
  single({"zemlo_run_duration_seconds", "Duration of the last run in seconds."},
         Number(run.duration_seconds, 3));
  single({"zemlo_run_errors", "Errors of the last run."}, Number(s.ErrorCount));
  single({"zemlo_run_files_copied", "Files copied by the last run."}, Number(s.CopiedCount));
  single({"zemlo_run_bytes_copied", "Bytes copied by the last run."}, Number(s.BytesCopied));
  single({"zemlo_run_copy_failures", "Files the last run failed to copy."}, Number(s.CopyFailures));
  single({"zemlo_run_files_purged", "Files the last run deleted from the destination."},
         Number(s.PurgedCount));
  single({"zemlo_run_files_held", "Files the last run moved into the holding folder."},
         Number(s.HeldCount));
  single({"zemlo_run_replaced_versions_held",
          "Old versions of replaced files the last run kept in the holding folder."},
         Number(s.HeldReplacedCount));
  single({"zemlo_run_files_moved",
          "Files the last run renamed into their new place on the destination instead of "
          "copying them."},
         Number(s.MovedCount));
  // Two samples share one heading here, which is why this metric does not go through single.
  const Metric scanned{"zemlo_run_entries_scanned",
                       "Files and folders the last run found on each side."};
  metric(scanned);
  sample(scanned.name, ",side=\"source\"", Number(s.LeftCount));
  sample(scanned.name, ",side=\"destination\"", Number(s.RightCount));
  return text;
}

double LastSuccessTimeIn(std::string_view text, std::string_view profile) {
  // The closing quote and brace belong to the prefix, so profile "a" does not match the line of
  // profile "ab".
  const std::string prefix =
      std::string(kLastSuccessMetric) + "{profile=\"" + EscapeLabelValue(profile) + "\"} ";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole and empties the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(prefix)) continue;
    line.remove_prefix(prefix.size());
    double value = 0;
    const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The number must fill the rest of the line: "12x" counts as unknown. The first line with the
    // prefix decides, and later ones are not looked at.
    if (ec == std::errc() && rest == line.data() + line.size() && std::isfinite(value) &&
        value > 0) {
      return value;
    }
    return 0;
  }
  return 0;
}

// The run is taken by value because its last success time may be changed here. If the old file
// cannot be read, the caller's time stands; if it is read but holds no usable sample for this
// profile, the time becomes 0.
bool WriteRunMetrics(const std::string& path, RunMetrics run, std::string* error) {
  if (RunOutcomeFor(run.summary) != RunOutcome::kSuccess) {
    std::string old;
    ReadFailure failure = ReadFailure::kNone;
    std::string unused;
    if (ReadRegularFile(path, kMaxOldFileSize, &old, &failure, &unused)) {
      run.last_success_time = LastSuccessTimeIn(old, run.profile);
    }
  }
  std::string reason;
  WholeFileOptions options;
  options.link = LinkAtTarget::kReplace;
  options.access = WholeFileAccess::kReadableByAll;
  if (WriteWholeFile(path, MetricsText(run), options, nullptr, &reason)) return true;
  if (error) *error = "Could not write the metrics file " + path + ": " + reason;
  return false;
}

// Wall-clock time with its fraction of a second; it can jump when the clock is set, so it suits
// time stamps rather than measuring durations.
double UnixTimeNow() {
  using std::chrono::duration;
  return duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace zemlo
