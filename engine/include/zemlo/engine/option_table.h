// The options of a run as one table: for each option its TSyncOptions field, its profile key and
// default, its line in the run log's header and on the console's banner, and how it must match
// for a stored comparison to be reused. The profile reader and writer, the log header, the
// banner, the reuse check and the window's form all walk it, so that a new option is one row
// here plus its control in the window. Constant data, usable in constant expressions; any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "zemlo/engine/options.h"

namespace zemlo {

enum class TOptionKind {
  kText,      // a std::string field
  kFlag,      // a bool field; "1" or "0" in a profile
  kNumber,    // an integer field, read and written through number and set_number
  kPassword,  // a std::string field that a profile keeps protected or in the keyring
};

// How the option's value in a stored comparison and in a new run's options must agree for the
// comparison to be reused instead of scanning again.
enum class TReuseRule {
  kAny,                // it does not change what a comparison finds
  kEqual,              // the same value
  kEqualIgnoringCase,  // the same text, ASCII letters compared ignoring case
};

// An option's line in the run log's header or its part of the console's banner.
struct TOptionLine {
  // 0: none. Lines follow in rising order; those of equal order in table order.
  int order = 0;
  bool sync_only = false;  // written only for a synchronize run
  // Banner only: the part goes on the line before, three blanks after it, instead of a new line.
  bool same_line = false;
  const char* label = "";  // written before the value
  // The value's text; null: the option's own value (Yes or No for a flag, the text, the number).
  std::string (*value)(const TSyncOptions&) = nullptr;
  // Whether the line is written for these options; null: always.
  bool (*shown)(const TSyncOptions&) = nullptr;
};

struct TOptionDescriptor {
  const char* key;  // the profile key
  TOptionKind kind;
  std::string TSyncOptions::*text = nullptr;  // kText, kPassword
  bool TSyncOptions::*flag = nullptr;         // kFlag
  // kNumber: the field's value, and storing a value into it (only the low bits that fit the
  // field's width are kept).
  int64_t (*number)(const TSyncOptions&) = nullptr;
  void (*set_number)(TSyncOptions*, int64_t) = nullptr;
  // What a profile without the entry (or, for a number, with one that is no whole number) gives.
  bool default_flag = false;
  int64_t default_number = 0;
  // kText: a profile's value loses the blanks around it (others are kept as stored).
  bool load_trimmed = false;
  // The value reaches the system as a C string (a folder to create, a share log-in), where a NUL
  // would cut it short: a profile that holds one is refused.
  bool system_name = false;
  TReuseRule reuse = TReuseRule::kAny;
  TOptionLine header = {};
  TOptionLine banner = {};
};

// True when Exclude names anything (a name between the ";"s that is not blank).
bool NamesExclusions(const TSyncOptions& options);

namespace option_table_detail {

inline std::string YesDays(const TSyncOptions& o, const char* days) {
  return o.DelayDeletions ? "Yes (" + std::to_string(o.DelayDays) + days + ")" : "No";
}

}  // namespace option_table_detail

// Every option a profile holds, in the order a profile lists them. Mode, LogName and HeaderNotes
// are set by the faces for one run and are no profile entries.
inline constexpr TOptionDescriptor kOptionTable[] = {
    {.key = "Source",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::Source,
     .reuse = TReuseRule::kEqualIgnoringCase,
     .header = {.order = 10, .label = "Source (left) : "},
     .banner = {.order = 10, .label = "Source  : "}},
    {.key = "Destination",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::Destination,
     .reuse = TReuseRule::kEqualIgnoringCase,
     .header = {.order = 20, .label = "Dest  (right) : "},
     .banner = {.order = 20, .label = "Dest    : "}},
    {.key = "LogFolder",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::LogFolder,
     .system_name = true},
    {.key = "Exclude",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::Exclude,
     .reuse = TReuseRule::kEqual,
     .header = {.order = 110,
                .label = "Excluding               : ",
                .shown = [](const TSyncOptions& o) { return NamesExclusions(o); }}},
    {.key = "ExcludePatterns",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::ExcludePatterns,
     .reuse = TReuseRule::kEqual,
     .header = {.order = 111,
                .label = "Excluding patterns      : ",
                .shown =
                    [](const TSyncOptions& o) { return !TrimText(o.ExcludePatterns).empty(); }}},
    {.key = "IncludePatterns",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::IncludePatterns,
     .reuse = TReuseRule::kEqual,
     .header = {.order = 112,
                .label = "Including only          : ",
                .shown =
                    [](const TSyncOptions& o) { return !TrimText(o.IncludePatterns).empty(); }}},
    {.key = "Overwrite",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::Overwrite,
     .header = {.order = 30, .sync_only = true, .label = "Overwrite newer on dest : "},
     .banner = {.order = 30, .sync_only = true, .label = "Overwrite: "}},
    {.key = "Purge",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::Purge,
     .header = {.order = 40, .sync_only = true, .label = "Purge right-only        : "},
     .banner = {.order = 40, .sync_only = true, .same_line = true, .label = "Purge: "}},
    {.key = "CopyEmptyDirs",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::CopyEmptyDirs,
     .header = {.order = 50, .sync_only = true, .label = "Copy empty directories  : "}},
    {.key = "Verify",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::Verify,
     .header = {.order = 60, .sync_only = true, .label = "Verify copies (MD5)     : "},
     .banner = {.order = 60, .sync_only = true, .same_line = true, .label = "Verify: "}},
    {.key = "IgnoreDate",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::IgnoreDate,
     .reuse = TReuseRule::kEqual},
    {.key = "CompareMD5",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::CompareMD5,
     .reuse = TReuseRule::kEqual,
     // In both modes, after the synchronize's lines.
     .header = {.order = 100, .label = "Compare by MD5 content  : "}},
    {.key = "IgnoreAgeErrors",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::IgnoreAgeErrors,
     .reuse = TReuseRule::kEqual},
    {.key = "ShowSame", .kind = TOptionKind::kFlag, .flag = &TSyncOptions::ShowSame},
    {.key = "DelayDeletions",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::DelayDeletions,
     // With the days the run holds files for (its options give 0 days the default).
     .header = {.order = 70,
                .sync_only = true,
                .label = "Delayed deletion        : ",
                .value =
                    [](const TSyncOptions& o) { return option_table_detail::YesDays(o, " days"); }},
     .banner = {.order = 70,
                .sync_only = true,
                .same_line = true,
                .label = "Delayed deletion: ",
                .value =
                    [](const TSyncOptions& o) { return option_table_detail::YesDays(o, "d"); }}},
    {.key = "AllowMassDeletion",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::AllowMassDeletion},
    {.key = "HoldReplaced",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::HoldReplaced,
     // Only when it takes effect: the header of every other run stays as it was before the
     // option.
     .header = {.order = 75,
                .sync_only = true,
                .label = "Keep replaced versions  : ",
                .shown = [](const TSyncOptions& o) { return o.HoldReplaced && o.DelayDeletions; }}},
    {.key = "AllowMassChanges",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::AllowMassChanges},
    {.key = "DetectMoves",
     .kind = TOptionKind::kFlag,
     .flag = &TSyncOptions::DetectMoves,
     // Only when on: the header of every other run stays as it was before the option.
     .header = {.order = 90,
                .sync_only = true,
                .label = "Detect moved files      : ",
                .shown = [](const TSyncOptions& o) { return o.DetectMoves; }}},
    {.key = "DelayDays",
     .kind = TOptionKind::kNumber,
     .number = [](const TSyncOptions& o) -> int64_t { return o.DelayDays; },
     .set_number = [](TSyncOptions* o, int64_t v) { o->DelayDays = static_cast<uint16_t>(v); },
     .default_number = kDefaultDelayDays},
    {.key = "CopyThreads",
     .kind = TOptionKind::kNumber,
     .number = [](const TSyncOptions& o) -> int64_t { return o.CopyThreads; },
     .set_number =
         [](TSyncOptions* o, int64_t v) {
           o->CopyThreads = static_cast<int32_t>(static_cast<uint32_t>(v));
         },
     .default_number = 0,
     // The workers the run starts, not the number asked for.
     .header = {.order = 80,
                .sync_only = true,
                .label = "Copy threads            : ",
                .value =
                    [](const TSyncOptions& o) { return std::to_string(EffectiveCopyThreads(o)); }},
     .banner = {.order = 80,
                .sync_only = true,
                .label = "Copy threads: ",
                .value =
                    [](const TSyncOptions& o) { return std::to_string(EffectiveCopyThreads(o)); }}},
    {.key = "SourceUser",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::SourceUser,
     .system_name = true},
    {.key = "SourcePassword",
     .kind = TOptionKind::kPassword,
     .text = &TSyncOptions::SourcePassword,
     .system_name = true},
    {.key = "DestUser",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::DestUser,
     .system_name = true},
    {.key = "DestPassword",
     .kind = TOptionKind::kPassword,
     .text = &TSyncOptions::DestPassword,
     .system_name = true},
    {.key = "MetricsFile",
     .kind = TOptionKind::kText,
     .text = &TSyncOptions::MetricsFile,
     .load_trimmed = true,
     .system_name = true},
};

inline constexpr std::span<const TOptionDescriptor> OptionTable() { return kOptionTable; }

// The row of the option with the profile key key. In a constant expression a key without a row
// does not compile.
consteval const TOptionDescriptor& OptionNamed(std::string_view key) {
  for (const TOptionDescriptor& row : kOptionTable) {
    if (std::string_view(row.key) == key) return row;
  }
  throw "no option has this profile key";
}

// The option's own value as text: Yes or No for a flag, the text, the number in decimal.
std::string OptionValueText(const TOptionDescriptor& option, const TSyncOptions& options);

// The lines of the table's options in the run log's header, from the source folder to the
// exclusions (options as the run holds them, normalised).
std::vector<std::string> LogHeaderOptionLines(const TSyncOptions& options);
// The lines of the table's options on the console's banner, from the source folder on.
std::vector<std::string> BannerOptionLines(const TSyncOptions& options);

// True when a comparison made with options made finds what one with options wanted would: every
// option agrees by its TReuseRule. The folders of wanted are normalised first as a run does it.
bool ComparesAlike(const TSyncOptions& made, const TSyncOptions& wanted);

}  // namespace zemlo
