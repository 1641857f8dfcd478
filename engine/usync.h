// The synchronization engine: the records that cross between the engine and its faces, the run
// object TSyncThread with its events and run operations, and the engine steps (scan, compare,
// log and report, purge and hold, copy). A run lives on its own thread; it reaches the disk only
// through a FileSystem and its face only through events delivered by a MainThreadInvoker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/invoker.h"
#include "platform/md5.h"
#include "platform/share_connector.h"
#include "platform/thread.h"

namespace zemlo {

inline constexpr const char* kProductTitle = "Zemlo GUI v1.0.9";
inline constexpr const char* kHoldingFolderName = "Zemlo_DelayedDeletion";
inline constexpr int32_t kMaxRows = 50000;
inline constexpr int64_t kParallelHashMinSize = 262144;
inline constexpr int32_t kMaxCopyFailures = 50;
// How the mass-deletion guard's question begins, so that a face can tell it from the others.
inline constexpr std::string_view kMassDeletionQuestionStart = "This synchronization would DELETE";

enum class TSyncMode : int32_t { Compare = 0, Synchronize = 1 };
enum class TEntryKind : uint8_t { Directory = 0, File = 1 };
enum class TEntryStatus : uint8_t {
  New = 0,
  Newer = 1,
  Older = 2,
  Same = 3,
  Unknown = 4,
  RightOnly = 5
};
enum class TRowCode : int32_t {
  New = 0,
  Newer = 1,
  Older = 2,
  Same = 3,
  RightOnly = 4,
  Unknown = 5,
  Done = 6,
  Failed = 7
};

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
  uint16_t DelayDays = 0;        // days a held file is kept
  std::string Exclude;           // ";"-separated names skipped at any depth
  std::string SourceUser;
  std::string SourcePassword;  // clear text in memory only; never logged
  std::string DestUser;
  std::string DestPassword;
  // An unattended run (no terminal to ask on) may purge more than half of the destination's
  // files. Off by default: an empty or unmounted source must never wipe a backup by itself.
  bool AllowMassDeletion = false;
  // Where the faces write the run's results for monitoring when it ends; empty: nowhere. The
  // engine itself never reads it.
  std::string MetricsFile;
};

// What a run did; filled by the run and handed to the face at the end.
struct TSyncSummary {
  TSyncMode Mode = TSyncMode::Compare;
  int32_t LeftCount = 0, RightCount = 0;
  int32_t NewCount = 0, NewerCount = 0, OlderCount = 0, SameCount = 0, UnknownCount = 0;
  int32_t RightOnlyCount = 0;
  int32_t CopiedCount = 0, CopyFailures = 0;
  int32_t VerifiedCount = 0, VerifyFailures = 0;
  int32_t PurgedCount = 0, PurgeFailures = 0;
  int32_t HeldCount = 0, HoldFailures = 0;
  int32_t DirsRemoved = 0, DirRemoveFailures = 0;
  int32_t HeldExpiredCount = 0;
  int64_t BytesCopied = 0;
  int32_t ErrorCount = 0;
  double ScanSeconds = 0;
  double SyncSeconds = 0;
  std::string LogFile;
  std::string ReportFile;
  bool CouldNotRun = false;
  bool Stopped = false;
  // The log line that ended a run that could not run ("Error -- ..."), for the face to show with
  // its message; empty when there is none to show.
  std::string EndReason;
};

class TEntryArray;

// One file or folder found by a scan. Its path texts live in the TEntryArray that holds it (one
// arena per array instead of two heap strings per entry): a TEntry is valid, and its views point
// at live text, while that array lives and is not cleared. An entry outside any array has empty
// texts.
struct TEntry {
  // Below the side's root, parts joined with kPathDelim, as on disk.
  std::string_view RelPath() const { return {text_, len_}; }
  // RelPath with ASCII A-Z lowered: the sort and match key. Stored only when it differs.
  std::string_view Key() const { return {key_stored_ ? text_ + len_ : text_, len_}; }

  int64_t Size = 0;   // bytes; 0 for folders
  uint32_t Time = 0;  // packed local last-write time; 0 for folders or when not packable
  TEntryKind Kind = TEntryKind::File;
  TEntryStatus Status = TEntryStatus::New;
  bool TimeValid = true;
  bool Listed = false;  // a row was raised for it while comparing

 private:
  friend class TEntryArray;
  const char* text_ = "";  // the path, followed by the key when key_stored_
  uint32_t len_ = 0;
  bool key_stored_ = false;
};

// The entries of one side. Works like a vector of TEntry for reading and for the fields that
// change (statuses, flags); paths are given when an entry is added and kept in blocks of text that
// never move, so that moving an array or growing it leaves every entry's texts in place. Copying
// an array copies the texts too.
class TEntryArray {
 public:
  using iterator = std::vector<TEntry>::iterator;
  using const_iterator = std::vector<TEntry>::const_iterator;

  TEntryArray() = default;
  // count entries with empty paths.
  explicit TEntryArray(std::size_t count) : entries_(count) {}
  TEntryArray(const TEntryArray& other) { assign(other.begin(), other.end()); }
  TEntryArray& operator=(const TEntryArray& other);
  // A moved-from array is empty and usable (it must not keep writing into blocks it gave away).
  TEntryArray(TEntryArray&& other) noexcept { *this = std::move(other); }
  TEntryArray& operator=(TEntryArray&& other) noexcept;

  // Appends an entry with the path rel_path (its key is derived) and default fields.
  TEntry& Add(std::string_view rel_path);
  // Appends an entry whose path is folder + kPathDelim + name (name alone when folder is empty).
  TEntry& Add(std::string_view folder, std::string_view name);
  // Appends a copy of e (fields and texts), which may live in another array.
  void push_back(const TEntry& e);
  // Gives entry i a new path (and key). The old text stays in the arena until clear().
  void SetRelPath(std::size_t i, std::string_view rel_path);
  // Replaces the contents with copies of [first, last) of another array.
  void assign(const_iterator first, const_iterator last);
  // Appends the entries of other, taking over its blocks of text instead of copying the texts;
  // other is left empty.
  void Adopt(TEntryArray&& other);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const { return entries_.capacity(); }
  void clear();
  // Drops the entries from n on (their texts stay allocated until clear()).
  void Truncate(std::size_t n) {
    if (n < entries_.size()) entries_.resize(n);
  }
  TEntry& operator[](std::size_t i) { return entries_[i]; }
  const TEntry& operator[](std::size_t i) const { return entries_[i]; }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  // Bytes held for texts (blocks allocated), for the memory figures of the benchmarks.
  std::size_t TextBytesReserved() const { return text_reserved_; }

 private:
  // Room for n bytes of text that will never move.
  char* TextRoom(std::size_t n);
  void SetText(TEntry& e, std::string_view rel_path, std::string_view name = {});

  std::vector<TEntry> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused part of the newest block
  std::size_t left_ = 0;  // its size
  std::size_t text_reserved_ = 0;
};

// The phase a run is in, as its progress snapshot tells it.
enum class TRunPhase : int32_t { Idle = 0, Scanning, Comparing, Copying, Purging, Finished };

// A run's progress as counters that any thread may read at any moment without waiting for the
// run: the face polls them (for a status line) while the run goes on. Each counter is exact on
// its own; a reading of several may mix moments. Written by the run, its scan and copy threads.
struct TRunProgress {
  std::atomic<int32_t> Phase{static_cast<int32_t>(TRunPhase::Idle)};
  std::atomic<int64_t> ScannedLeft{0};   // entries found so far on the source side
  std::atomic<int64_t> ScannedRight{0};  // and on the destination side
  std::atomic<int64_t> FilesToCopy{0};   // tasks of the copy phase
  std::atomic<int64_t> BytesToCopy{0};   // their sizes as scanned
  std::atomic<int64_t> FilesDone{0};     // tasks finished, whatever their outcome
  std::atomic<int64_t> BytesDone{0};     // bytes written by finished copies and those under way

  TRunPhase CurrentPhase() const { return static_cast<TRunPhase>(Phase.load()); }
  void SetPhase(TRunPhase phase) { Phase.store(static_cast<int32_t>(phase)); }
};

// --- Helpers that need no run -------------------------------------------------------------

// Trims leading and trailing characters with codes 0 to 32.
std::string TrimText(std::string_view s);
// s with the ASCII letters A-Z lowered (other bytes unchanged).
std::string LowerAscii(std::string_view s);
bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b);
// Length of the valid UTF-8 sequence at the start of s (1 to 4), or 0 when it is not one (s
// empty included). Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view s);
// text made safe for one line of a log, report or console: control characters and bytes that are
// not valid UTF-8 are shown escaped ("\n", "\r", "\t", "\xHH"); backslashes stay as they are.
std::string EscapeLineText(std::string_view text);
// line + " (" + err + ")": the system's reason at the end of an error line; line alone when err
// is empty.
std::string WithReason(const std::string& line, const std::string& err);
// Trims and drops one trailing "\" or "/".
std::string NormaliseFolder(std::string_view s);

// The set of names an Exclude text names: its ";"-separated pieces, trimmed, with ASCII letters
// lowered; empty pieces are dropped. A run's scan skips these names at any depth.
std::set<std::string, std::less<>> ExcludeNameSet(std::string_view exclude);
// True when name, with ASCII letters lowered, is in names (whole names only).
bool IsExcludedName(const std::set<std::string, std::less<>>& names, std::string_view name);

// Why the folders of options overlap, as ValidateOptions words it, or the empty text when they do
// not: the same folder reached by two paths, the destination inside the source (unless the first
// folder of its path below the source is excluded by name, so that the source's scan never
// enters it) or the source inside the destination. Local folders are told apart by identity, links
// and "." and ".." resolved, walking the folders above each side; a missing destination is placed
// below its deepest existing folder. Share paths are compared as text, ASCII case and the two
// separators alike; a share and a local folder never overlap. Where an identity cannot be had the
// resolved paths are compared as text; a failed look-up alone never makes an overlap.
std::string FolderOverlapMessage(const TSyncOptions& options, FileSystem* fs);

// Normalises Source and Destination in place and checks the options. False with the message of
// the first broken rule. allow_missing_dest: a synchronize run may create its destination.
bool ValidateOptions(TSyncOptions& options, bool allow_missing_dest, std::string* message,
                     FileSystem* fs = FileSystem::Default());
int32_t EffectiveCopyThreads(const TSyncOptions& options);
std::string SizeText(int64_t bytes);
std::string StatusName(TEntryStatus status);
std::string StatusName(int32_t status);
// Row code of a left entry's status; *listed tells whether it gets a report line and a row.
// Inline: the listing asks it for every entry.
inline TRowCode RowCodeForStatus(TEntryStatus status, bool show_same, bool* listed) {
  *listed = true;
  switch (status) {
    case TEntryStatus::New:
      return TRowCode::New;
    case TEntryStatus::Newer:
      return TRowCode::Newer;
    case TEntryStatus::Older:
      return TRowCode::Older;
    case TEntryStatus::Unknown:
      return TRowCode::Unknown;
    default:
      *listed = show_same;
      return TRowCode::Same;
  }
}

// --- Shares (shares.cpp) --------------------------------------------------------------------

// True when the path starts with two "\" or two "/".
bool IsUncPath(std::string_view path);
// The "\\server\share" part of a share path (spelled as given), or the empty text.
std::string ShareRoot(std::string_view path);

class TSyncThread;

// Connects one side's share when a user name is given and logs the outcome. False when the
// connection was refused or failed (its "Error -- " line logged and kept as the summary's
// EndReason): the run ends there, since the folder checks that would follow could only add a
// second, misleading line about the same failure.
bool ConnectShare(TSyncThread& run, const std::string& side_path, const std::string& user,
                  const std::string& password);
// Cancels every connection the run made, logging each.
void DisconnectShares(TSyncThread& run);

// --- Scanning and comparison (scan.cpp, compare.cpp) -----------------------------------------

// Fills entries and count with every entry below root. Log lines go to log_lines when given,
// else to the run's Log. Folders that cannot be listed are logged and their relative paths ("" for
// the root) appended to unlisted. Temporary files of copies are never entries; the relative
// paths of those whose run is no longer alive are appended to leftovers when it is given.
//
// With a share, the subfolders near root are units of work that the other side's scan thread
// may take over (HelpOtherScan); their entries, lines and paths still arrive here in the order a
// scan alone would give.
class TScanShare;
void ScanTree(TSyncThread& run, const std::string& root, TEntryArray& entries, int32_t& count,
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted,
              std::vector<std::string>* leftovers = nullptr, TScanShare* share = nullptr,
              int side = 0);

// What a run's two scans share so that neither thread sits idle while the other has folders left:
// the subfolders of the folders near each root. The thread that lists such a folder hands its
// subfolders out as jobs and takes them itself from the front, in key order; a thread whose own
// side is done takes them from the back, the shallowest first, as does a thread that waits for a
// job taken from it (then only deeper ones, those of the job it waits for). A job taken over is
// scanned into the job, and the thread that handed it out puts its results where a scan alone
// would have: entries, lines and paths arrive in the same order. Side 0 is the source, side 1
// the destination; both sides' scans must be given the share (ScanTree, then HelpOtherScan),
// since each helps the other until that one has ended.
class TScanShare {
 public:
  // Subfolders down to this depth below a root (1: right below it) are handed out.
  static constexpr int kShareDepth = 3;

  // One subfolder handed out.
  struct Job {
    std::string rel;
    int depth = 1;        // parts in rel
    bool stolen = false;  // scanned by another thread, into the fields below
    bool done = false;
    bool ok = true;  // false when that scan was stopped
    std::exception_ptr failure;
    TEntryArray entries;
    std::vector<std::string> log_lines, unlisted, leftovers;
  };
  // The subfolders of one folder whose entries are being added, in key order.
  struct Level {
    int side = 0;
    int depth = 1;  // of its jobs
    std::vector<std::unique_ptr<Job>> jobs;
    std::size_t front = 0, back = 0;  // jobs[front, back) are waiting
  };
  struct Side {
    const std::string* root = nullptr;
    bool leftovers = false;  // its temporary files of gone runs are collected
    bool finished = false;   // its own thread's scan has ended
  };

  // Under mu: takes the last waiting job of the shallowest level whose jobs are deeper than
  // min_depth, marks it stolen and sets *side. Null when no such job waits.
  Job* TakeFromBack(int min_depth, int* side);

  std::mutex mu;
  std::condition_variable changed;
  Side sides[2];
  std::vector<Level*> levels;  // the levels under way
};

// Scans, for the thread of side own_side, jobs that wait on either side (taking them from the
// back) until the other side's scan has ended. Returns at once without a share.
void HelpOtherScan(TSyncThread& run, TScanShare* share, int own_side);

class TScanThread : public Thread {
 public:
  TScanThread(TSyncThread& owner, std::string root) : Owner(owner), Root(std::move(root)) {}
  TSyncThread& Owner;
  std::string Root;
  TEntryArray Entries;
  int32_t Count = 0;
  std::vector<std::string> LogLines;
  std::vector<std::string> Unlisted;
  std::vector<std::string> Leftovers;  // temporary files of runs that are gone
  TScanShare* Share = nullptr;         // shared with the source side's scan, when given

 protected:
  void Execute() override;
};

class THashThread : public Thread {
 public:
  // Hashes the file rel below root (see TreePath).
  THashThread(FileSystem* fs, std::string root, std::string rel)
      : HashRoot(std::move(root)), HashRel(std::move(rel)), fs_(fs) {}
  std::string HashRoot;
  std::string HashRel;
  Md5Digest Digest{};
  bool Ok = false;
  std::string ErrorText;
  // Polled between blocks; a true answer ends the hashing as a failure (a stop request).
  std::function<bool()> Cancelled;

 protected:
  void Execute() override;

 private:
  FileSystem* fs_;
};

// Sorts the first count entries by Key bytes (then RelPath, so that equal keys have one order).
void SortEntries(TEntryArray& entries, int32_t count);
void CompareSides(TSyncThread& run, TEntryArray& left, TEntryArray& right, int32_t left_count,
                  int32_t right_count);
TEntryStatus CompareByMD5(TSyncThread& run, const TEntry& l, const TEntry& r);
// MD5 of a file's content. False with the system's message in *err. cancelled (may be empty) is
// polled between blocks; a true answer ends the hashing as a failure.
bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled = {});
void RecountStatuses(TSyncThread& run, const TEntryArray& left, const TEntryArray& right,
                     int32_t left_count, int32_t right_count);

// --- Copy phase (copy_phase.cpp) -------------------------------------------------------------

// One file to copy. Its path is a view into the source list's texts, which stay in place for
// the whole copy phase: 200,000 tasks cost no text of their own, and the full paths are made
// only where a line or a row needs them.
struct TCopyTask {
  std::string_view RelPath;  // the same below each root, as the copy resolves it
  int64_t Size = 0;
  TEntryStatus Status = TEntryStatus::New;
};

struct TCopyResult {
  bool Copied = false;
  bool VerifyOK = false;
  CopyOutcome Outcome = CopyOutcome::kFailed;
  std::string ErrorText;    // why the copy failed
  std::string VerifyError;  // why a digest could not be read; empty for a mismatch
};

// Copies one file with progress in percent. The progress routine is called with 0..100,
// throttled to changes of percentage at most every 80 ms (100 always reported). cancel (may be
// empty) is polled between chunks; a true answer cancels the copy. The old destination file
// stays untouched unless the copy completes. The outcome tells a copy from a failure (with the
// reason in *err), a cancelled copy and a source that no longer exists.
// bytes (may be empty) is called, unthrottled, with the bytes done after every chunk.
CopyOutcome CopyFileWithProgress(FileSystem* fs, const TreePath& source, const TreePath& dest,
                                 const std::function<void(int32_t percent)>& progress,
                                 const std::function<bool()>& cancel, std::string* err = nullptr,
                                 const std::function<void(int64_t done)>& bytes = {});
// True when the MD5 digests of both files are equal. When a digest could not be read, false
// with the reason in *err; a mismatch leaves *err empty.
bool VerifyCopy(FileSystem* fs, const TreePath& source, const TreePath& dest,
                std::string* err = nullptr);

// --- Names the destination cannot hold (dest_names.cpp) -------------------------------------

// True when Windows can hold name as one part of a path: none of \ : * ? " < > | or a control
// character in it, no trailing dot or space, and not a device name (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, in any letter case, with or without an extension).
bool IsWindowsName(std::string_view name);

// A source entry that is not copied because the destination cannot hold its name.
struct TRefusedName {
  int32_t Index = 0;  // in the source list
  // Why, for its log line; empty for an entry below a refused folder, which gets no line.
  std::string Reason;
};

// The entries of the first count of left (in key order) that a destination with rules cannot
// take, in list order: names Windows cannot hold where the destination keeps to them and, where
// it ignores letter case, each name after the first (in key order) of those in one folder that
// differ only in case; and everything below a refused folder. Empty for a plain POSIX folder.
std::vector<TRefusedName> FindRefusedNames(const TEntryArray& left, int32_t count,
                                           const NameRules& rules);
// Whether entry index of the source list is among refused (in list order).
bool IsRefusedName(const std::vector<TRefusedName>& refused, int32_t index);

// --- The run -------------------------------------------------------------------------------

class TCopyWorker;

// One result row, as OnRowAdded passes it.
struct TRow {
  int32_t RowNo = 0;  // 1-based
  TRowCode Code = TRowCode::Same;
  std::string Side, StatusText, SizeText, ActionText, FullPath;
};

class TSyncThread : public Thread {
 public:
  // The run keeps its own normalised copy of options. invoker delivers the events on the face's
  // main thread and must outlive the run; fs and connector default to the local ones.
  TSyncThread(const TSyncOptions& options, MainThreadInvoker* invoker,
              FileSystem* fs = FileSystem::Default(),
              ShareConnector* connector = ShareConnector::Default());
  ~TSyncThread() override;

  // Events; each may be empty. All are raised through the invoker and block until handled.
  std::function<void(const std::string& line)> OnLog;
  std::function<void(const std::string& text, const TSyncSummary& summary)> OnStatus;
  std::function<void(int32_t row_no, TRowCode code, const std::string& side,
                     const std::string& status_text, const std::string& size_text,
                     const std::string& action_text, const std::string& full_path)>
      OnRowAdded;
  std::function<void(int32_t position, int32_t maximum)> OnProgress;
  std::function<void(const std::string& full_path, int32_t percent)> OnRowProgress;
  std::function<void(const std::string& full_path, const std::string& result, TRowCode code)>
      OnRowResult;
  std::function<void(const TSyncSummary& summary)> OnFinished;
  std::function<bool(const std::string& question)> OnAsk;
  // For a face that shows many rows: when set, rows come in batches through this event instead
  // of one OnRowAdded each (a blocking hand-over per row costs more than the row). A batch is
  // handed over when it is full, when 100 ms have passed, and always before any other event, so
  // the face still sees every event in the order the run raised it.
  std::function<void(const std::vector<TRow>& rows)> OnRowsAdded;

  // Hands the run an earlier comparison to reuse instead of scanning. unlisted_* are the folders
  // that comparison could not list (relative paths, "" for a root).
  // The arrays are taken by value: a face that no longer needs its copy moves it in.
  void SetPreviousComparison(TEntryArray left, TEntryArray right, int32_t left_count,
                             int32_t right_count,
                             const std::vector<std::string>& unlisted_source = {},
                             const std::vector<std::string>& unlisted_dest = {});

  const TSyncOptions& Options() const { return options_; }
  TSyncSummary& Summary() { return summary_; }
  const TSyncSummary& Summary() const { return summary_; }
  FileSystem* Fs() const { return fs_; }
  ShareConnector* Connector() const { return connector_; }
  // After the comparison: the sorted, classified arrays (read them in OnFinished).
  const TEntryArray& LeftEntries() const { return left_; }
  const TEntryArray& RightEntries() const { return right_; }
  int32_t StoredLeftCount() const { return left_count_; }
  int32_t StoredRightCount() const { return right_count_; }
  // Moves the sorted, classified arrays out (the run's own become empty); only once the run has
  // ended. A face that keeps the comparison takes it instead of copying it.
  void TakeEntries(TEntryArray* left, TEntryArray* right);
  const std::vector<std::string>& UnlistedSource() const { return unlisted_source_; }
  const std::vector<std::string>& UnlistedDest() const { return unlisted_dest_; }
  const std::string& LastQuestion() const { return question_; }
  // How the destination treats names, and the source entries it cannot take by their names
  // (found once the destination exists; FindRefusedNames).
  const NameRules& DestinationNameRules() const { return dest_rules_; }
  const std::vector<TRefusedName>& RefusedNames() const { return refused_; }

  // The run's progress counters; safe to read from any thread at any time.
  const TRunProgress& Progress() const { return progress_; }
  TRunProgress& Progress() { return progress_; }

  // The stop request (the thread's terminate flag).
  bool StopRequested() const { return Terminated(); }

  // Run operations (run thread only, except OnRowProgress which workers raise themselves).
  void Log(const std::string& line);
  void SetStatus(const std::string& text);
  // A row for the entry rel below root; its full path is made only when the face shows rows.
  void AddRow(TRowCode code, const std::string& side, const std::string& status_text,
              const std::string& size_text, const std::string& action_text, std::string_view root,
              std::string_view rel);
  void SetRowResult(const std::string& full_path, const std::string& result, TRowCode code);
  void SetProgress(int32_t position, int32_t maximum);
  bool Ask(const std::string& question);
  // The row of the source file rel (below the source root): its full path is made only when
  // the face listens.
  void RaiseRowProgress(std::string_view rel, int32_t percent);
  bool IsExcluded(std::string_view name) const;
  void BuildExcludeList();
  bool HasExclusions() const { return !exclusion_set_.empty(); }
  std::string PlannedActionText(TEntryKind kind, TEntryStatus status) const;
  TRowCode RowCodeForStatus(TEntryStatus status, bool* listed) const {
    return zemlo::RowCodeForStatus(status, options_.ShowSame, listed);
  }
  int32_t RowsRaised() const { return rows_raised_; }

  // Log and report files (log_report.cpp).
  void OpenLog();
  void WriteLogLine(const std::string& line);
  // While held, log lines collect in the log's buffer and reach the file when the hold ends (or
  // the buffer fills): the copy phase reports its finished files batch by batch, and one write
  // per batch instead of one per file keeps the run thread off the cores the copies need.
  void HoldLogFlush(bool hold);
  void CloseLog();
  bool OpenReport(const std::string& title);
  void ReportLine(const std::string& text);
  void CloseReport();
  void ListDifferences(const TEntryArray& left, int32_t left_count, const TEntryArray& right,
                       int32_t right_count);

  // Share connections made by this run, in connection order (case-insensitive).
  std::vector<std::string>& ConnectionList() { return connection_list_; }
  bool HasConnectionList() const { return has_connection_list_; }

  // Change steps of a synchronize run (sync_steps.cpp, purge.cpp, copy_phase.cpp). Each returns
  // false when the run must end early.
  bool RunChangeSteps(TEntryArray& left, int32_t left_count, TEntryArray& right,
                      int32_t right_count);
  void PurgeRightOnly(const TEntryArray& right, int32_t right_count);
  // Moves the destination file rel_path into the holding folder. False with the reason in *err.
  bool HoldFile(const std::string& full_path, const std::string& rel_path,
                const std::string& holding_folder, std::string* err = nullptr);
  void CleanHoldingFolder(const std::string& holding_folder);
  // True when the destination folder rel (below the destination root) could be listed and is
  // empty.
  bool IsFolderEmpty(const std::string& rel);
  void RunCopyPhase(const TEntryArray& left, int32_t left_count);
  bool CopyAborted() const { return copy_aborted_.load(std::memory_order_relaxed); }

  // True when rel_path lies at or below one of the folders (relative paths, "" for the root),
  // comparing keys.
  static bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders);

 protected:
  void Execute() override;

 private:
  friend class TCopyWorker;
  void ExecuteBody();
  // Logs line, which ends the run, and keeps it as the summary's EndReason.
  void EndWith(const std::string& line);
  // Takes the destination's lock for this synchronize run. False, after the line that says who
  // holds it, when another run holds it; a lock that cannot be taken for another reason gives a
  // warning line and true.
  bool LockDestination();
  // Scans the source into left_ and the destination into right_, at the same time; unless a
  // stop was requested, both lists are in key order when it returns.
  void ScanBothSides();
  // Finds out how the destination treats names (dest_rules_) and says so in the log when it
  // differs from the other folders of this system.
  void CheckDestinationNames();
  void WriteSummary();
  void CleanHeldFolder(const std::string& rel, double now_serial);
  // False (after one warning line) when the holding folder exists but is not a real folder.
  bool HoldingFolderUsable();
  // Finds the pairs of a file and a folder of the same path and decides what becomes of them.
  void PlanKindChanges(const TEntryArray& left, int32_t left_count, const TEntryArray& right,
                       int32_t right_count);
  // Removes the temporary files that runs which are gone left in the destination.
  void RemoveLeftovers();
  void ReportFinishedTask(const TCopyTask& task, const TCopyResult& result);
  void Raise(const std::function<void()>& call);
  // Hands the rows collected for OnRowsAdded to the face (run thread only).
  void FlushRows();

  TSyncOptions options_;
  TSyncSummary summary_;
  TRunProgress progress_;
  MainThreadInvoker* invoker_;
  FileSystem* fs_;
  ShareConnector* connector_;

  std::string question_;
  bool answer_ = true;
  std::set<std::string, std::less<>> exclusion_set_;

  std::unique_ptr<WritableFile> log_file_;
  bool log_held_ = false;
  std::unique_ptr<WritableFile> report_file_;

  std::vector<std::string> connection_list_;
  bool has_connection_list_ = false;
  // Held from the destination check to the end of a synchronize run (LockDestination).
  std::unique_ptr<FolderLock> dest_lock_;

  TEntryArray left_, right_;
  int32_t left_count_ = 0, right_count_ = 0;
  bool use_previous_ = false;
  std::vector<std::string> unlisted_source_, unlisted_dest_;
  std::vector<std::string> leftovers_;  // stale temporary files in the destination (relative)

  // Pairs of a file and a folder of one path, found before the change steps: with Purge the
  // destination's entry goes (replaced_right_) and the source's takes its place
  // (replaced_left_); without it, nothing is copied below a source folder whose counterpart is
  // a file (kind_blocked_, relative paths).
  std::set<int32_t> replaced_right_, replaced_left_;
  std::vector<std::string> kind_blocked_;
  bool holding_checked_ = false;
  bool holding_usable_ = true;
  // Files held by this run whose time could not be set to the moment of holding (relative
  // paths): this run's clean-up must not take them for held files whose days have passed.
  std::set<std::string> unstamped_holds_;

  NameRules dest_rules_;
  std::vector<TRefusedName> refused_;

  int32_t rows_raised_ = 0;
  std::vector<TRow> pending_rows_;  // for OnRowsAdded, run thread only
  std::uint64_t rows_flushed_at_ = 0;

  // Copy phase state, valid while the phase runs.
  std::vector<TCopyTask> CopyTasks;
  std::vector<TCopyResult> CopyResults;
  std::atomic<int32_t> NextTask{0};
  std::vector<int32_t> DoneQueue;
  std::mutex QueueLock;
  std::condition_variable done_cv_;
  bool done_signalled_ = false;  // the auto-reset DoneEvent, guarded by QueueLock
  int32_t finished_tasks_ = 0;   // tasks that reached DoneQueue, guarded by QueueLock
  std::atomic<bool> copy_aborted_{false};
  // Copies that failed, as the workers count them: the one that makes it pass kMaxCopyFailures
  // aborts the phase, and failures after that are taken for copies the abort cut short.
  std::atomic<int32_t> failed_copies_{0};
};

}  // namespace zemlo
