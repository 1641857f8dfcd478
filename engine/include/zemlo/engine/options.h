// What a face hands the engine to start a run: the product's name and version, the run's mode
// and its options, and the checks a face makes before it starts one. Plain records; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemlo {

class FileSystem;

inline constexpr const char* kProductTitle = "Zemlo GUI v1.0.9";
// The folder in the destination's root where held (delayed) deletions wait.
inline constexpr const char* kHoldingFolderName = "Zemlo_DelayedDeletion";
// Rows a run raises at most; the rest reach only the report and log files.
inline constexpr int32_t kMaxRows = 50000;

// The days a held file is kept when a profile names none, and for a run that holds deletions
// with DelayDays 0.
inline constexpr uint16_t kDefaultDelayDays = 7;

enum class TSyncMode : int32_t { Compare = 0, Synchronize = 1 };

// A run's options. Defaults are the reset state (empty texts, false flags, zero numbers).
struct TSyncOptions {
  TSyncMode Mode = TSyncMode::Compare;
  std::string Source;       // left folder, local or share path
  std::string Destination;  // right folder
  std::string LogFolder;    // folder of the log and report files
  std::string LogName;      // base name of the day log; empty means "Zemlo"
  bool Overwrite = false;   // synchronize also copies Older files over newer ones
  bool Purge = false;       // synchronize deletes (or holds) right-only entries
  int32_t CopyThreads = 0;  // requested copy workers; see EffectiveCopyThreads
  bool CopyEmptyDirs = false;
  bool Verify = false;           // MD5-verify every copy
  bool IgnoreDate = false;       // compare files by size only
  bool CompareMD5 = false;       // compare equal-sized files by content
  bool IgnoreAgeErrors = false;  // files whose time could not be read compare as Unknown
  bool ShowSame = false;         // list Same entries too
  bool DelayDeletions = false;   // purged files go to the holding folder
  uint16_t DelayDays = 0;        // days a held file is kept; see kDefaultDelayDays
  std::string Exclude;           // ";"-separated names skipped at any depth
  std::string ExcludePatterns;   // ";"-separated patterns of paths skipped (filters.h)
  std::string IncludePatterns;   // ";"-separated patterns: only files matching one are taken
  std::string SourceUser;
  std::string SourcePassword;  // clear text in memory only; never logged
  std::string DestUser;
  std::string DestPassword;
  // An unattended run (no terminal to ask on) may purge more than half of the destination's
  // files. Off by default: an empty or unmounted source must never wipe a backup by itself.
  bool AllowMassDeletion = false;
  // With DelayDeletions, a copy that replaces a destination file keeps the old version in the
  // holding folder, as a purge holds a file, and it expires after DelayDays the same way.
  bool HoldReplaced = false;
  // An unattended run may replace more than half of the destination's files (a source that was
  // encrypted or damaged as a whole would otherwise reach the backup unasked). Off by default.
  bool AllowMassChanges = false;
  // With Purge, a New file and a right-only file that are one file which moved (same name, size
  // and time, no other candidate for either) are renamed on the destination instead of copied
  // and purged.
  bool DetectMoves = false;
  // Where the faces write the run's results for monitoring when it ends; empty: nowhere. The
  // engine itself never reads it.
  std::string MetricsFile;
  // Lines a face wants in the run's log right after its header (a warning about the profile).
  std::vector<std::string> HeaderNotes;
};

// Normalises Source and Destination in place and checks the options. False with the message of
// the first broken rule. allow_missing_dest: a synchronize run may create its destination. fs:
// the file system the run will use; null for the local one.
bool ValidateOptions(TSyncOptions& options, bool allow_missing_dest, std::string* message,
                     FileSystem* fs = nullptr);
// The copy workers a run of options starts.
int32_t EffectiveCopyThreads(const TSyncOptions& options);

}  // namespace zemlo
