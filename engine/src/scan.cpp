// Scanning a folder tree into an entry list, and the destination's scan thread.
#include "scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/clock.h"
#include "rules.h"
#include "run_threads.h"
#include "shares.h"

namespace zemlo {

namespace {

bool IsSkippedSystemName(std::string_view name) {
  return SameTextIgnoringAsciiCase(name, "$RECYCLE.BIN") ||
         SameTextIgnoringAsciiCase(name, "SYSTEM VOLUME INFORMATION");
}

// The progress counter of the side whose root is root.
std::atomic<int64_t>& ScannedCounter(const TStepContext& ctx, const std::string& root) {
  return root == ctx.options->Destination ? ctx.progress->ScannedRight : ctx.progress->ScannedLeft;
}

void ScanTakenJob(const TStepContext& ctx, TScanShare& share, TScanShare::Job& job, int side);

// How deep the calling thread is in each side's scan: its own side's scan and the jobs it took of
// either side, nested. A thread counts once in a side's threads (TScanShare::Side) however deep.
thread_local int t_in_side[2] = {0, 0};

// The subfolders of one folder, handed out through the share while that folder's entries are
// being added. They are withdrawn when that is done or has ended early, once the jobs other
// threads are still scanning have ended (they write into them).
class HandedOut {
 public:
  HandedOut(TScanShare& share, int side, int depth,
            std::vector<std::unique_ptr<TScanShare::Job>> jobs)
      : share_(share) {
    level.side = side;
    level.depth = depth;
    level.jobs = std::move(jobs);
    level.back = level.jobs.size();
    std::unique_lock<std::mutex> lock(share_.mu);
    share_.levels.push_back(&level);
    share_.Changed(lock);
  }
  ~HandedOut() {
    std::unique_lock<std::mutex> lock(share_.mu);
    share_.levels.erase(std::find(share_.levels.begin(), share_.levels.end(), &level));
    while (!std::all_of(level.jobs.begin(), level.jobs.end(),
                        [](const auto& job) { return !job || !job->stolen || job->done; }))
      share_.Wait(lock);
  }
  HandedOut(const HandedOut&) = delete;
  HandedOut& operator=(const HandedOut&) = delete;

  TScanShare::Level level;

 private:
  TScanShare& share_;
};

// One walk of a tree; keeps what every level needs so that the recursion passes little.
class TreeScanner {
 public:
  // With a share, the subfolders of folders near the root are handed out as jobs of side.
  TreeScanner(const TStepContext& ctx, const std::string& root, TEntryArray& entries,
              std::vector<std::string>* log_lines, std::vector<std::string>* unlisted,
              std::vector<std::string>* leftovers, TScanShare* share = nullptr, int side = 0)
      : ctx_(ctx),
        root_(root),
        entries_(entries),
        log_lines_(log_lines),
        unlisted_(unlisted),
        leftovers_(leftovers),
        scanned_(ScannedCounter(ctx, root)),
        share_(share),
        side_(side) {}

  // Scans the folder with the given relative path ("" for the root) and depth (its number of
  // parts). False when the scan was stopped and must end everywhere.
  //
  // Entries are added in the order of their keys, so that the list is sorted when the scan ends
  // and the sort that follows needs one pass to find that out: a folder's children are sorted
  // among themselves (small sorts) and each subfolder's own entries are placed where keys that
  // begin with "name/" belong. (Names that differ only in letter case can interleave two
  // subtrees; the sort that follows puts those right.)
  bool ScanFolder(const std::string& rel, int depth) {
    if (ctx_.StopRequested()) return false;
    const TreePath here{root_, rel};
    bool stopped = false;
    // The children are kept until the listing has closed its folder: subfolders are scanned
    // after that, so that a deep tree holds one open folder at a time, not one per level. They
    // go on the scanner's stacks (children_, texts_), above those of the levels that are under
    // way, and come off again when this level is done.
    const std::size_t first = children_.size();
    const std::size_t texts_first = texts_.size();
    bool zone_seen = false;  // the time zone is looked up once per folder, not once per file
    std::string err;
    // A temporary file is a copy in progress or the remains of a run that was killed: never a
    // user's file. Those of runs that are gone are noted for removal.
    std::function<void(std::string_view)> on_temporary;
    if (leftovers_) {
      on_temporary = [&](std::string_view name) {
        if (IsStaleTemporaryName(name))
          leftovers_->push_back(rel.empty() ? std::string(name) : JoinPath(rel, name));
      };
    }
    bool ok = ctx_.fs->ListFolder(
        here,
        [&](const DirItem& item) {
          if (ctx_.StopRequested()) {
            stopped = true;
            return false;
          }
          if (Wanted(rel, item)) AddChild(item, &zone_seen);
          return true;
        },
        &err, on_temporary);
    if (!ok && !stopped) {
      // Entries of a folder that could not be listed are unknown, not absent: remember the
      // folder, so that nothing is deleted or copied on the strength of its emptiness.
      Emit("Warning -- Could not list folder: " + here.Full() + " (" + err + ")");
      if (unlisted_) unlisted_->push_back(rel);
    }
    const bool done = !stopped && AddInKeyOrder(rel, depth, first);
    children_.resize(first);
    texts_.resize(texts_first);
    return done;
  }

 private:
  // A child of the folder being scanned. Its texts are in texts_: the name, then its key (the
  // name with ASCII letters lowered), then for a folder the key followed by the delimiter, which
  // is where the folder's contents belong.
  struct Child {
    std::size_t at = 0;  // offset of the name in texts_
    uint64_t head = 0;   // KeyHead of its key: most pairs of keys differ there
    uint32_t len = 0;    // length of the name
    bool folder = false;
    bool contents = false;  // stands for the folder's contents ("name/")
    int64_t size = 0;
    uint32_t time = 0;
  };

  // The first eight bytes of a key as a number that orders as the key does: bytes compare
  // unsigned, and a shorter key is padded with zero bytes, which no name holds, so that it
  // comes before the longer keys it begins.
  static uint64_t KeyHead(std::string_view key) {
    uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i)
      head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return head;
  }

  std::string_view Name(const Child& c) const { return {texts_.data() + c.at, c.len}; }
  std::string_view Key(const Child& c) const {
    return {texts_.data() + c.at + c.len, c.len + (c.contents ? 1u : 0u)};
  }

  void AddChild(const DirItem& item, bool* zone_seen) {
    Child c;
    c.at = texts_.size();
    c.len = static_cast<uint32_t>(item.name.size());
    c.folder = item.kind == ItemKind::kDirectory;
    if (!c.folder) {
      c.size = item.size;
      c.time = FatTime(item.mtime_sec, zone_seen);
    }
    texts_.append(item.name);
    for (char ch : item.name) texts_.push_back(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (c.folder) texts_.push_back(kPathDelim);  // the contents' key ends with it
    c.head = KeyHead(Key(c));
    children_.push_back(c);
    if (c.folder) {
      c.contents = true;
      c.head = KeyHead(Key(c));
      children_.push_back(c);
    }
  }

  // Adds this level's children (from first on) as entries in key order, scanning each
  // subfolder where its contents belong. False when the scan was stopped.
  bool AddInKeyOrder(const std::string& rel, int depth, std::size_t first) {
    // Key order of two children: their keys, equal keys by their spelling, a folder's own
    // entry before its contents.
    std::sort(children_.begin() + static_cast<std::ptrdiff_t>(first), children_.end(),
              [this](const Child& a, const Child& b) {
                if (a.head != b.head) return a.head < b.head;
                if (int c = Key(a).compare(Key(b)); c != 0) return c < 0;
                if (int c = Name(a).compare(Name(b)); c != 0) return c < 0;
                return !a.contents && b.contents;
              });
    const std::size_t end = children_.size();
    std::size_t listed = 0;
    for (std::size_t i = first; i < end; ++i) listed += children_[i].contents ? 0 : 1;
    const std::size_t subfolders = end - first - listed;
    // Published once per folder and level: one addition, not one per entry (the other side's
    // thread may add to the same counter for the folders it takes over).
    scanned_.fetch_add(static_cast<int64_t>(listed), std::memory_order_relaxed);
    // The subfolders are handed out, so that a thread with nothing else to do can take some over.
    std::optional<HandedOut> handed;
    if (share_ != nullptr && subfolders > 0)
      handed.emplace(*share_, side_, depth + 1, Jobs(rel, depth + 1, first, end));
    std::size_t job = 0;
    for (std::size_t i = first; i < end; ++i) {
      const Child c = children_[i];  // a copy: deeper levels grow the stacks
      if (c.contents) {
        if (handed) {
          if (!TakeOrAdopt(handed->level, job++)) return false;
          continue;
        }
        const std::string_view name = Name(c);
        if (!ScanFolder(rel.empty() ? std::string(name) : JoinPath(rel, name), depth + 1))
          return false;
        continue;
      }
      TEntry& e = entries_.Add(rel, Name(c));
      if (c.folder) {
        e.Kind = TEntryKind::Directory;
      } else {
        e.Kind = TEntryKind::File;
        e.Size = c.size;
        e.Time = c.time;
        e.TimeValid = e.Time != 0;
      }
    }
    return true;
  }

  // The jobs for the subfolders among children_[first, end), of the given depth, in key order.
  std::vector<std::unique_ptr<TScanShare::Job>> Jobs(const std::string& rel, int depth,
                                                     std::size_t first, std::size_t end) const {
    std::vector<std::unique_ptr<TScanShare::Job>> jobs;
    for (std::size_t i = first; i < end; ++i) {
      if (!children_[i].contents) continue;
      auto job = std::make_unique<TScanShare::Job>();
      const std::string_view name = Name(children_[i]);
      job->rel = rel.empty() ? std::string(name) : JoinPath(rel, name);
      job->depth = depth;
      jobs.push_back(std::move(job));
    }
    return jobs;
  }

  // Job i of level, the next in key order: scanned here unless another thread took it, whose
  // result is then taken over once it is done. False when stopped.
  bool TakeOrAdopt(TScanShare::Level& level, std::size_t i) {
    TScanShare::Job* job = nullptr;
    bool own = false;
    {
      std::lock_guard<std::mutex> lock(share_->mu);
      job = level.jobs[i].get();
      own = level.front < level.back;
      if (own) ++level.front;  // jobs are taken here in order: job i is the front one
    }
    if (own) return ScanFolder(job->rel, job->depth);
    HelpUntilDone(*job);
    if (job->failure) std::rethrow_exception(job->failure);
    // The list grows to the powers of two it would reach entry by entry, not to the sum of its
    // parts: that can leave it half empty at the end.
    if (const std::size_t need = entries_.size() + job->entries.size(); need > entries_.capacity())
      entries_.reserve(std::bit_ceil(need));
    entries_.Adopt(std::move(job->entries));
    for (std::string& line : job->log_lines) Emit(std::move(line));
    if (unlisted_) unlisted_->insert(unlisted_->end(), job->unlisted.begin(), job->unlisted.end());
    if (leftovers_)
      leftovers_->insert(leftovers_->end(), job->leftovers.begin(), job->leftovers.end());
    const bool ok = job->ok;
    // Freed outside the lock: its arrays may be large.
    std::unique_ptr<TScanShare::Job> taken;
    {
      std::lock_guard<std::mutex> lock(share_->mu);
      taken = std::move(level.jobs[i]);
    }
    return ok;
  }

  // Waits for a job that another thread took over, meanwhile scanning jobs deeper than it that
  // wait (that thread's, handed out below the job): the two threads then finish it together.
  // Only deeper ones, so that this thread is back before long and the nesting stays shallow.
  void HelpUntilDone(const TScanShare::Job& awaited) {
    std::unique_lock<std::mutex> lock(share_->mu);
    while (!awaited.done) {
      int side = 0;
      if (TScanShare::Job* job = share_->TakeFromBack(awaited.depth, &side)) {
        lock.unlock();
        ScanTakenJob(ctx_, *share_, *job, side);
        lock.lock();
      } else {
        share_->Wait(lock);
      }
    }
  }

  static uint32_t FatTime(int64_t mtime, bool* zone_seen) {
    if (*zone_seen) return PackFatTimeSameZone(mtime);
    *zone_seen = true;
    return PackFatTime(mtime);
  }

  // False for items that are never entries (after logging an excluded one).
  bool Wanted(const std::string& rel, const DirItem& item) {
    if (item.kind == ItemKind::kOther) return false;  // FIFOs, sockets, devices: never opened
    if (IsSkippedSystemName(item.name)) return false;
    if (item.name == kHoldingFolderName) return false;
    // A destination that folds case, or does not keep it, may list its holding folder in other
    // letters: it is still never taken for a user's folder.
    if (ctx_.dest_folds_case && item.kind == ItemKind::kDirectory &&
        root_ == ctx_.options->Destination &&
        SameTextIgnoringAsciiCase(item.name, kHoldingFolderName))
      return false;
    if (item.kind == ItemKind::kDirectory && item.inode != 0 && ctx_.roots != nullptr &&
        IsOtherRoot(rel, item))
      return false;
    if (ctx_.IsExcluded(item.name)) {
      Emit("Info -- Skipping (excluded): " + JoinPath(TreePath{root_, rel}.Full(), item.name));
      Keep(rel, item, TFilterRule::kExcludeName, item.name);
      return false;
    }
    if (ctx_.filter != nullptr) {
      const bool folder = item.kind == ItemKind::kDirectory;
      if (const TPattern* p = ctx_.filter->ExcludedBy(rel, item.name, folder)) {
        Emit("Info -- Skipping (excluded): " + JoinPath(TreePath{root_, rel}.Full(), item.name) +
             " (pattern " + p->text + ")");
        Keep(rel, item, TFilterRule::kExcludePattern, p->text);
        return false;
      }
      if (!folder && !ctx_.filter->Included(rel, item.name)) {
        Emit("Info -- Skipping (excluded): " + JoinPath(TreePath{root_, rel}.Full(), item.name) +
             " (matches no IncludePatterns)");
        Keep(rel, item, TFilterRule::kNoIncludeMatch, "");
        return false;
      }
    }
    return true;
  }

  // Notes an item left out by rule for a face that lists them (TStepContext::excluded).
  void Keep(const std::string& rel, const DirItem& item, TFilterRule rule, std::string_view text) {
    if (ctx_.excluded == nullptr) return;
    ctx_.excluded->Add(
        {root_ == ctx_.options->Destination ? TRowSide::Right : TRowSide::Left,
         item.kind == ItemKind::kDirectory ? TEntryKind::Directory : TEntryKind::File,
         JoinPath(TreePath{root_, rel}.Full(), item.name), rule, std::string(text)});
  }

  // Whether the folder item of rel is the other side's root (found by its inode number, then
  // confirmed by its identity): the destination inside the source, by whatever path, or the
  // reverse. Noted in the context's root watch; the scan does not go into it.
  bool IsOtherRoot(const std::string& rel, const DirItem& item) {
    TRootWatch& watch = *ctx_.roots;
    const bool source_side = root_ == ctx_.options->Source;
    const FolderId& other = source_side ? watch.destination : watch.source;
    if (!other.known || item.inode != other.file) return false;
    FolderId id;
    if (!ctx_.fs->FolderIdentity(JoinPath(TreePath{root_, rel}.Full(), item.name), &id, nullptr,
                                 nullptr) ||
        !id.SameAs(other))
      return false;
    watch.found.store(source_side ? 1 : 2);
    return true;
  }

  void Emit(std::string line) {
    if (log_lines_) {
      log_lines_->push_back(std::move(line));
    } else {
      ctx_.Log(line);
    }
  }

  const TStepContext& ctx_;
  const std::string& root_;
  TEntryArray& entries_;
  std::vector<std::string>* log_lines_;
  std::vector<std::string>* unlisted_;
  std::vector<std::string>* leftovers_;
  std::atomic<int64_t>& scanned_;
  TScanShare* share_;
  int side_;
  std::vector<Child> children_;  // the children of the levels under way, deepest last
  std::string texts_;            // their names and keys
};

}  // namespace

void ScanTree(const TStepContext& ctx, const std::string& root, TEntryArray& entries,
              int32_t& count, std::vector<std::string>* log_lines,
              std::vector<std::string>* unlisted, std::vector<std::string>* leftovers,
              TScanShare* share, int side) {
  count = 0;
  entries.clear();
  if (entries.capacity() == 0) entries.reserve(4096);
  ScannedCounter(ctx, root).store(0);
  if (share) {
    // A side on a network share is listed on as many connections as it has; a local one on the
    // cores, and always by both sides' threads.
    const int limit =
        IsUncPath(root) ? ShareRunThreads(*ctx.options) : std::max<int>(RunThreads(), 2);
    std::lock_guard<std::mutex> lock(share->mu);
    TScanShare::Side& s = share->sides[side];
    s.root = &root;
    s.leftovers = leftovers != nullptr;
    s.limit = limit;
    if (t_in_side[side]++ == 0) ++s.threads;
    share->StartHelpers(ctx, std::max(share->sides[0].limit, share->sides[1].limit));
  }
  // However the scan ends (a root that cannot be listed, a stop, a failure), the other side's
  // thread must learn that it has: no more jobs will come from here.
  struct Finished {
    TScanShare* share;
    int side;
    ~Finished() {
      if (!share) return;
      std::unique_lock<std::mutex> lock(share->mu);
      share->sides[side].finished = true;
      if (--t_in_side[side] == 0) --share->sides[side].threads;
      share->Changed(lock);
    }
  } finished{share, side};
  TreeScanner scanner(ctx, root, entries, log_lines, unlisted, leftovers, share, side);
  scanner.ScanFolder("", 0);
  count = static_cast<int32_t>(entries.size());
}

TScanShare::Job* TScanShare::TakeFromBack(int min_depth, int* side) {
  auto room = [this](int s) { return t_in_side[s] > 0 || sides[s].threads < sides[s].limit; };
  Level* best = nullptr;
  for (Level* level : levels) {
    if (level->depth > min_depth && level->front < level->back &&
        (best == nullptr || level->depth < best->depth) && room(level->side))
      best = level;
  }
  if (best == nullptr) return nullptr;
  Job* job = best->jobs[--best->back].get();
  job->stolen = true;
  *side = best->side;
  if (t_in_side[best->side]++ == 0) ++sides[best->side].threads;
  return job;
}

namespace {

// Scans a job taken over from side's thread (TakeFromBack, which counted this thread in side)
// into the job itself. The job is marked done whatever happens here, or its side would wait for
// it for ever.
void ScanTakenJob(const TStepContext& ctx, TScanShare& share, TScanShare::Job& job, int side) {
  const std::string* root = nullptr;
  bool leftovers = false;
  {
    std::lock_guard<std::mutex> lock(share.mu);
    root = share.sides[side].root;
    leftovers = share.sides[side].leftovers;
  }
  try {
    TreeScanner scanner(ctx, *root, job.entries, &job.log_lines, &job.unlisted,
                        leftovers ? &job.leftovers : nullptr, &share, side);
    job.ok = scanner.ScanFolder(job.rel, job.depth);
  } catch (...) {
    job.failure = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(share.mu);
  job.done = true;
  if (--t_in_side[side] == 0) --share.sides[side].threads;
  share.Changed(lock);
}

// A helper of the share: takes jobs of either side until both sides' scans have ended.
class ScanHelper final : public Thread {
 public:
  ScanHelper(const TStepContext& ctx, TScanShare& share) : ctx_(ctx), share_(share) {}

 protected:
  void Execute() override {
    std::unique_lock<std::mutex> lock(share_.mu);
    while (!share_.closing && !(share_.sides[0].finished && share_.sides[1].finished) &&
           !ctx_.StopRequested()) {
      int side = 0;
      if (TScanShare::Job* job = share_.TakeFromBack(0, &side)) {
        lock.unlock();
        ScanTakenJob(ctx_, share_, *job, side);
        lock.lock();
      } else {
        share_.Wait(lock);
      }
    }
  }

 private:
  const TStepContext ctx_;
  TScanShare& share_;
};

}  // namespace

TScanShare::~TScanShare() {
  {
    std::unique_lock<std::mutex> lock(mu);
    closing = true;
    Changed(lock);
  }
  for (auto& helper : helpers) helper->WaitFor();
}

void TScanShare::Changed(std::unique_lock<std::mutex>& lock) {
  // Most changes come while every thread is busy: no wake-up is then needed.
  if (waiting > 0) {
    lock.unlock();
    changed.notify_all();
    lock.lock();
  }
}

void TScanShare::Wait(std::unique_lock<std::mutex>& lock) {
  ++waiting;
  changed.wait(lock);
  --waiting;
}

void TScanShare::StartHelpers(const TStepContext& ctx, int total) {
  // The two sides' threads are two of the total.
  for (; helpers_asked < total - 2; ++helpers_asked) {
    auto helper = std::make_unique<ScanHelper>(ctx, *this);
    // A helper the system refuses is one fewer: the scan does not need it.
    if (helper->Start()) helpers.push_back(std::move(helper));
  }
}

void HelpOtherScan(const TStepContext& ctx, TScanShare* share, int own_side) {
  if (!share) return;
  const TScanShare::Side& other = share->sides[1 - own_side];
  std::unique_lock<std::mutex> lock(share->mu);
  // New jobs may come until the other side's scan has ended, also after a moment with none.
  while (!other.finished && !ctx.StopRequested()) {
    int side = 0;
    if (TScanShare::Job* job = share->TakeFromBack(0, &side)) {
      lock.unlock();
      ScanTakenJob(ctx, *share, *job, side);
      lock.lock();
    } else {
      share->Wait(lock);
    }
  }
}

void TScanThread::Execute() {
  Count = 0;
  ScanTree(Context, Root, Entries, Count, &LogLines, &Unlisted, &Leftovers, Share, 1);
  HelpOtherScan(Context, Share, 1);
}

}  // namespace zemlo
