// Run results for monitoring: one finished run in the Prometheus text exposition format, for the
// node exporter's text-file collector, written over the previous results in one atomic step.
// Both faces call it on their main thread once a run has ended; it keeps no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "zemlo/engine/summary.h"

namespace zemlo {

// A run's outcome as the metric zemlo_run_result gives it.
enum class RunOutcome { kSuccess = 0, kErrors = 1, kStopped = 2, kCouldNotRun = 3 };

// Decides in the order of the result line of the summary: could not run (and not stopped),
// stopped, errors, success.
RunOutcome RunOutcomeFor(const TSyncSummary& summary);

// One ended run, as the metrics file reports it.
struct RunMetrics {
  std::string profile;  // the profile's name: its file name without folder and extension
  TSyncSummary summary;
  double end_time = 0;          // seconds since the Unix epoch
  double duration_seconds = 0;  // from the start of the run (or of the attempt) to its end
  // The end time of the last successful run of the profile before this one; 0 when none is
  // known. A successful run replaces it with its own end time.
  double last_success_time = 0;
};

// The value of a label as the text format writes it between quotes: backslash, double quote and
// line feed escaped; bytes that are not UTF-8 become U+FFFD, as the format allows UTF-8 only.
std::string EscapeLabelValue(std::string_view value);

// The whole file for one run: for each metric a "# HELP" and a "# TYPE" line, then its samples,
// one per line, each labelled with the profile's name; ends with a line feed.
std::string MetricsText(const RunMetrics& run);

// The value of zemlo_run_last_success_time_seconds for profile in text written by MetricsText
// before; 0 when there is none or it is not a number.
double LastSuccessTimeIn(std::string_view text, std::string_view profile);

// Writes run to the metrics file at path: carries the last success time over from the file
// already there (for the same profile) unless this run succeeded, then replaces the file in one
// step (WriteWholeFile, platform/whole_file.h): a link at path itself is replaced, not followed,
// and the file is readable by all whatever the umask, as the collector runs as another user. The
// old file stays as it was when that fails. False with a message for the user in *error ("Could
// not write the metrics file PATH: reason").
bool WriteRunMetrics(const std::string& path, RunMetrics run, std::string* error);

// Seconds since the Unix epoch, now.
double UnixTimeNow();

}  // namespace zemlo
