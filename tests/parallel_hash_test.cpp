// The comparison by content on a pool of hashing threads: whatever the number of threads, the
// rows, their order, the statuses, the warnings and the counts are those of one thread, each file
// is read once, no more files are open at once than there are threads, and a stop ends the
// hashing. And the verify of a copy: it reads the copy back after dropping its cached pages, and
// a copy whose bytes on the disk differ from the source's is caught.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "copy_file.h"
#include "entries.h"
#include "hash.h"
#include "platform/thread.h"
#include "run_threads.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_recorder.h"
#include "tests/support/step_recorder.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;
using Op = FaultFileSystem::Op;
using ::testing::Contains;

constexpr int64_t kBig = 3 * (1 << 20) + 123;  // several read blocks

// Runs the test with RunThreads() answering n, and the machine's answer again afterwards.
struct ThreadsScope {
  explicit ThreadsScope(int32_t n) { SetRunThreadsForTesting(n); }
  ~ThreadsScope() { SetRunThreadsForTesting(0); }
};

// A fault file system that also counts how many files are open for reading at once.
class CountingFileSystem final : public FaultFileSystem {
 public:
  std::unique_ptr<ReadableFile> OpenForRead(const TreePath& path, std::string* err) override {
    std::unique_ptr<ReadableFile> base = FaultFileSystem::OpenForRead(path, err);
    if (!base) return nullptr;
    return std::make_unique<Counted>(std::move(base), this);
  }
  int MaxOpen() const { return max_open_.load(); }

 private:
  class Counted final : public ReadableFile {
   public:
    Counted(std::unique_ptr<ReadableFile> base, CountingFileSystem* fs)
        : base_(std::move(base)), fs_(fs) {
      const int now = fs_->open_.fetch_add(1) + 1;
      int seen = fs_->max_open_.load();
      while (now > seen && !fs_->max_open_.compare_exchange_weak(seen, now)) {
      }
    }
    ~Counted() override { fs_->open_.fetch_sub(1); }
    std::int64_t Read(char* buf, std::size_t n, std::string* err) override {
      return base_->Read(buf, n, err);
    }

   private:
    std::unique_ptr<ReadableFile> base_;
    CountingFileSystem* fs_;
  };
  std::atomic<int> open_{0};
  std::atomic<int> max_open_{0};
};

// One pair (or one-sided entry) of the table: what each side holds under name.
struct Item {
  std::string name;
  std::optional<std::string> source;  // nullopt: not on this side
  std::optional<std::string> dest;
  bool folder = false;
};

std::string Bytes(int64_t n, char fill) { return std::string(static_cast<std::size_t>(n), fill); }
std::string Changed(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 1);
  return s;
}

// The table: equal pairs large and small (and at the size from which both files are read at
// once), pairs differing at the start, the middle and the end, pairs of different sizes (never
// read), files that cannot be opened or fail part way, folders, one-sided entries, names that
// differ only in letter case, and enough pairs that the pool's window moves many times.
std::vector<Item> Table() {
  const std::string big = Bytes(kBig, 'b');
  std::vector<Item> t = {
      {"eq-empty", "", ""},
      {"eq-small", "small", "small"},
      {"eq-edge-1", Bytes(kParallelHashMinSize - 1, 'e'), Bytes(kParallelHashMinSize - 1, 'e')},
      {"eq-edge", Bytes(kParallelHashMinSize, 'e'), Bytes(kParallelHashMinSize, 'e')},
      {"eq-big", big, big},
      {"diff-start-big", big, Changed(big, 0)},
      {"diff-middle-big", big, Changed(big, big.size() / 2)},
      {"diff-end-big", big, Changed(big, big.size() - 1)},
      {"diff-start-small", "abcdef", "Xbcdef"},
      {"diff-end-small", "abcdef", "abcdeX"},
      {"size-small", "abc", "abcd"},
      {"size-big", big, big + "x"},
      {"fail-open-src-small", "x1", "x1"},
      {"fail-open-dst-small", "x2", "x2"},
      {"fail-open-src-big", big, big},
      {"fail-open-dst-big", big, big},
      {"fail-read-src-big", big, big},
      {"fail-read-dst-big", big, big},
      {"fail-both-big", big, big},
      {"folder", std::nullopt, std::nullopt, true},
      {"new-only", "n", std::nullopt},
      {"right-only", std::nullopt, "r"},
      {"Twin", "same", "same"},
      {"twin", "other", std::nullopt},
  };
  for (int i = 0; i < 40; ++i) {
    const std::string n = "many/" + std::to_string(100 + i);
    const std::string content = Bytes(1000 + i, static_cast<char>('a' + i % 26));
    t.push_back({n, content, i % 3 == 0 ? Changed(content, 500) : content});
  }
  return t;
}

// What a comparison gave: everything a face or the run sees of it.
struct Outcome {
  std::vector<zt::Row> rows;
  std::vector<std::string> log;
  std::vector<std::string> statuses;
  std::vector<std::pair<std::string, std::string>> left, right;  // path, status (+ listed)
  std::vector<int32_t> counts;
  bool operator==(const Outcome&) const = default;
};

class ParallelHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Item& item : Table()) {
      if (item.folder) {
        zt::MakeDirs(Src() + zt::Native("/" + item.name));
        zt::MakeDirs(Dst() + zt::Native("/" + item.name));
        continue;
      }
      if (item.source) zt::WriteFile(Src() + zt::Native("/" + item.name), *item.source);
      if (item.dest) zt::WriteFile(Dst() + zt::Native("/" + item.name), *item.dest);
    }
    zt::MakeDirs(Src());
    zt::MakeDirs(Dst());
  }

  std::string Src() const { return dir_ / "src"; }
  std::string Dst() const { return dir_ / "dst"; }
  std::string S(const std::string& name) const { return Src() + zt::Native("/" + name); }
  std::string D(const std::string& name) const { return Dst() + zt::Native("/" + name); }

  // The faults of the table's "fail-" items.
  void AddFaults(FaultFileSystem& fs) {
    fs.FailOn(Op::kOpenRead, S("fail-open-src-small"), "Permission denied");
    fs.FailOn(Op::kOpenRead, D("fail-open-dst-small"), "Permission denied");
    fs.FailOn(Op::kOpenRead, S("fail-open-src-big"), "Permission denied");
    fs.FailOn(Op::kOpenRead, D("fail-open-dst-big"), "Permission denied");
    const std::set<std::string> part_way = {S("fail-read-src-big"), D("fail-read-dst-big"),
                                            S("fail-both-big"), D("fail-both-big")};
    fs.SetCallHook([part_way](Op op, const std::string& path,
                              int) -> std::optional<FaultFileSystem::CallFault> {
      if (op == Op::kRead && part_way.count(path)) return FaultFileSystem::CallFault{EIO, true};
      return std::nullopt;
    });
  }

  // The entries of both sides as a scan gives them, sorted (the table's sizes are the files').
  void Entries(TEntryArray& left, int32_t& left_count, TEntryArray& right, int32_t& right_count) {
    left.clear();
    right.clear();
    for (const Item& item : Table()) {
      const std::string rel = zt::Native(item.name);
      if (item.folder || item.source) {
        TEntry& e = left.Add(rel);
        e.Kind = item.folder ? TEntryKind::Directory : TEntryKind::File;
        e.Size = item.source ? static_cast<int64_t>(item.source->size()) : 0;
      }
      if (item.folder || item.dest) {
        TEntry& e = right.Add(rel);
        e.Kind = item.folder ? TEntryKind::Directory : TEntryKind::File;
        e.Size = item.dest ? static_cast<int64_t>(item.dest->size()) : 0;
      }
    }
    // The "many" folder the scan would list too.
    left.Add("many").Kind = TEntryKind::Directory;
    right.Add("many").Kind = TEntryKind::Directory;
    left_count = static_cast<int32_t>(left.size());
    right_count = static_cast<int32_t>(right.size());
    SortEntries(left, left_count);
    SortEntries(right, right_count);
  }

  // Compares the table by content on n hashing threads through fs.
  Outcome Compare(int32_t n, FaultFileSystem& fs, zt::StepRecorder** steps_out = nullptr) {
    ThreadsScope threads(n);
    TSyncOptions o;
    o.Source = Src();
    o.Destination = Dst();
    o.CompareMD5 = true;
    o.ShowSame = true;
    steps_ = std::make_unique<zt::StepRecorder>(o, &fs);
    if (steps_out) *steps_out = steps_.get();
    TEntryArray left, right;
    int32_t lc = 0, rc = 0;
    Entries(left, lc, right, rc);
    steps_->summary.NewCount = 42;  // a stopped comparison leaves the counts alone
    CompareSides(steps_->Context(), left, right, lc, rc, steps_->summary);
    Outcome out;
    out.rows = steps_->rec.rows;
    out.log = steps_->rec.log;
    out.statuses = steps_->rec.statuses;
    for (int32_t i = 0; i < lc; ++i) {
      out.left.emplace_back(std::string(left[i].RelPath()),
                            StatusName(left[i].Status) + (left[i].Listed ? " listed" : ""));
    }
    for (int32_t j = 0; j < rc; ++j) {
      out.right.emplace_back(std::string(right[j].RelPath()), StatusName(right[j].Status));
    }
    const TSyncSummary& s = steps_->summary;
    out.counts = {s.NewCount,  s.NewerCount,   s.OlderCount,
                  s.SameCount, s.UnknownCount, s.RightOnlyCount};
    return out;
  }

  std::string Status(const Outcome& out, const std::string& name) const {
    for (const auto& [path, status] : out.left) {
      if (path == zt::Native(name)) return status;
    }
    return "missing";
  }

  zt::TempDir dir_;
  std::unique_ptr<zt::StepRecorder> steps_;
};

TEST_F(ParallelHashTest, AnyNumberOfThreadsGivesWhatOneGives) {
  FaultFileSystem one_fs;
  AddFaults(one_fs);
  const Outcome one = Compare(1, one_fs);
  // The one-thread comparison is the right one.
  EXPECT_EQ(Status(one, "eq-empty"), "Same listed");
  EXPECT_EQ(Status(one, "eq-small"), "Same listed");
  EXPECT_EQ(Status(one, "eq-edge-1"), "Same listed");
  EXPECT_EQ(Status(one, "eq-edge"), "Same listed");
  EXPECT_EQ(Status(one, "eq-big"), "Same listed");
  for (const char* name : {"diff-start-big", "diff-middle-big", "diff-end-big", "diff-start-small",
                           "diff-end-small", "size-small", "size-big"}) {
    EXPECT_EQ(Status(one, name), "Newer listed") << name;
  }
  for (const char* name :
       {"fail-open-src-small", "fail-open-dst-small", "fail-open-src-big", "fail-open-dst-big",
        "fail-read-src-big", "fail-read-dst-big", "fail-both-big"}) {
    EXPECT_EQ(Status(one, name), "Unknown listed") << name;
  }
  EXPECT_EQ(Status(one, "folder"), "Same");
  EXPECT_EQ(Status(one, "new-only"), "New");
  const auto warn = [](const std::string& name, const char* side, const char* why) {
    return "Warning -- Could not MD5-compare " + zt::Native(name) + " (" + side + "): " + why;
  };
  // In the lists' order; of a pair whose both sides fail, the source's reason.
  EXPECT_EQ(one.log, (std::vector<std::string>{
                         warn("fail-both-big", "source", "Input/output error"),
                         warn("fail-open-dst-big", "destination", "Permission denied"),
                         warn("fail-open-dst-small", "destination", "Permission denied"),
                         warn("fail-open-src-big", "source", "Permission denied"),
                         warn("fail-open-src-small", "source", "Permission denied"),
                         warn("fail-read-dst-big", "destination", "Input/output error"),
                         warn("fail-read-src-big", "source", "Input/output error"),
                     }));
  EXPECT_EQ(one.statuses, (std::vector<std::string>{"Comparing by MD5... 25 files",
                                                    "Comparing by MD5... 50 files"}));
  EXPECT_EQ(one.rows.size(), 60u);  // every file pair: 20 of the table, 40 "many"
  ASSERT_EQ(one.counts.size(), 6u);
  EXPECT_EQ(one.counts[4], 7);  // Unknown

  for (int32_t n : {2, 7, 16}) {
    SCOPED_TRACE("threads " + std::to_string(n));
    CountingFileSystem fs;
    AddFaults(fs);
    std::mutex mu;
    std::map<std::string, int> opens;
    fs.FailWhen(Op::kOpenRead, [&](const std::string& path) {
      std::lock_guard<std::mutex> lock(mu);
      ++opens[path];
      return false;
    });
    const Outcome many = Compare(n, fs);
    EXPECT_EQ(many.rows, one.rows);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.statuses, one.statuses);
    EXPECT_EQ(many.left, one.left);
    EXPECT_EQ(many.right, one.right);
    EXPECT_EQ(many.counts, one.counts);
    EXPECT_LE(fs.MaxOpen(), n) << "no more files open at once than threads";
    for (const auto& [path, count] : opens) EXPECT_EQ(count, 1) << path << " is read once";
    for (const char* name : {"size-small", "size-big"}) {
      EXPECT_EQ(opens.count(S(name)) + opens.count(D(name)), 0u) << name << " is not read";
    }
    // A small pair whose source cannot be opened does not read its destination.
    EXPECT_EQ(opens.count(D("fail-open-src-small")), 0u);
    EXPECT_EQ(opens.count(D("fail-open-src-big")), 1u) << "a large pair's two files are two jobs";
  }
}

// Where no thread can be had, the run's thread hashes the pairs itself, with the same outcome.
TEST_F(ParallelHashTest, WithoutThreadsTheCallerHashes) {
  FaultFileSystem one_fs;
  AddFaults(one_fs);
  const Outcome one = Compare(1, one_fs);
  Thread::SetStartFailureForTesting([](const Thread&) { return true; });
  FaultFileSystem fs;
  AddFaults(fs);
  const auto me = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  fs.FailWhen(Op::kOpenRead, [&](const std::string&) {
    if (std::this_thread::get_id() != me) ++elsewhere;
    return false;
  });
  const Outcome none = Compare(7, fs);
  Thread::SetStartFailureForTesting({});
  EXPECT_EQ(none, one);
  EXPECT_EQ(elsewhere.load(), 0);
}

// A stop while files are hashed: no warning for what it cut short, the rows raised are those of
// the complete comparison up to the pair it cut short (raised as Unknown), the counts are left as
// they were, and no file is opened after it but by a thread that was already on its way.
TEST_F(ParallelHashTest, AStopEndsTheHashing) {
  FaultFileSystem full_fs;
  const Outcome full = Compare(1, full_fs);
  for (int32_t n : {1, 2, 7, 16}) {
    for (const char* trigger : {"eq-big", "many/120", "diff-end-small"}) {
      SCOPED_TRACE("threads " + std::to_string(n) + ", stop at " + trigger);
      FaultFileSystem fs;
      zt::StepRecorder* steps = nullptr;
      std::atomic<bool> stopped{false};
      std::atomic<int> after{0};
      const std::string at = S(trigger);
      fs.FailWhen(Op::kOpenRead, [&](const std::string& path) {
        if (stopped.load()) ++after;
        if (path == at && !stopped.exchange(true)) steps->RequestStop();
        return false;
      });
      const Outcome out = Compare(n, fs, &steps);
      ASSERT_TRUE(stopped.load());
      EXPECT_TRUE(out.log.empty()) << out.log.front();
      EXPECT_EQ(out.counts[0], 42) << "the counts are left alone";
      EXPECT_LE(after.load(), n - 1);
      ASSERT_LE(out.rows.size(), full.rows.size());
      for (std::size_t i = 0; i < out.rows.size(); ++i) {
        zt::Row expected = full.rows[i];
        if (i + 1 == out.rows.size() && out.rows[i].status == "Unknown") {
          expected.status = "Unknown";
          expected.code = out.rows[i].code;
          expected.action = out.rows[i].action;
        }
        EXPECT_EQ(out.rows[i], expected) << i;
      }
      // No pair after the stop point is decided: the full run's rows do not all come.
      EXPECT_LT(out.rows.size(), full.rows.size());
    }
  }
}

// Verify: the copy is read back after its cached pages were dropped, the source and a large copy
// on two threads at once, and a copy whose bytes on the disk differ from the source's fails.
TEST_F(ParallelHashTest, VerifyReadsTheCopyBackFromTheDisk) {
  zt::TempDir dir;
  const std::string big = Bytes(kBig, 'v');
  struct Case {
    const char* name;
    std::string content;
    bool corrupt;
  } cases[] = {
      {"big-ok", big, false},
      {"big-bad", big, true},
      {"small-ok", "small", false},
      {"small-bad", "small", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir / (std::string("s-") + c.name);
    const std::string dst = dir / (std::string("d-") + c.name);
    zt::WriteFile(src, c.content);
    zt::WriteFile(dst, c.content);
    FaultFileSystem fs;
    if (c.corrupt) fs.CorruptReadsOf(dst);
    std::mutex mu;
    std::vector<std::string> dropped;
    std::map<std::string, std::thread::id> readers;
    bool read_before_drop = false;
    fs.OnDropCachedPages([&](const std::string& path) {
      std::lock_guard<std::mutex> lock(mu);
      dropped.push_back(path);
    });
    fs.FailWhen(Op::kOpenRead, [&](const std::string& path) {
      std::lock_guard<std::mutex> lock(mu);
      readers[path] = std::this_thread::get_id();
      if (path == dst && std::find(dropped.begin(), dropped.end(), dst) == dropped.end()) {
        read_before_drop = true;
      }
      return false;
    });
    std::string err = "stale";
    const bool ok =
        VerifyCopy(&fs, dir.At(std::string("s-") + c.name), dir.At(std::string("d-") + c.name),
                   static_cast<int64_t>(c.content.size()), &err);
    EXPECT_EQ(ok, !c.corrupt);
    EXPECT_EQ(err, "") << "a mismatch is its own reason";
    EXPECT_EQ(dropped, std::vector<std::string>{dst});
    EXPECT_FALSE(read_before_drop) << "the copy's pages are dropped before it is read back";
    ASSERT_EQ(readers.size(), 2u);
    const bool large = static_cast<int64_t>(c.content.size()) >= kParallelHashMinSize;
    EXPECT_EQ(readers[src] != readers[dst], large) << "a large copy is read on a second thread";
  }
}

// A verify that cannot read one side says which; the copy's reason comes first.
TEST_F(ParallelHashTest, VerifyFailuresCarryTheirReason) {
  zt::TempDir dir;
  const std::string big = Bytes(kBig, 'w');
  for (const std::string& content : {std::string("small"), big}) {
    SCOPED_TRACE(content.size());
    zt::WriteFile(dir / "s", content);
    zt::WriteFile(dir / "d", content);
    struct Case {
      bool source_fails, dest_fails;
      std::string reason;
    } cases[] = {
        {true, false, "source gone"}, {false, true, "copy gone"}, {true, true, "copy gone"}};
    for (const Case& c : cases) {
      FaultFileSystem fs;
      if (c.source_fails) fs.FailOn(Op::kOpenRead, dir / "s", "source gone");
      if (c.dest_fails) fs.FailOn(Op::kOpenRead, dir / "d", "copy gone");
      std::string err;
      EXPECT_FALSE(
          VerifyCopy(&fs, dir.At("s"), dir.At("d"), static_cast<int64_t>(content.size()), &err));
      EXPECT_EQ(err, c.reason);
    }
  }
}

// A whole synchronize with Verify: the corrupted read-back of one copy is a verify failure of
// that copy alone.
TEST_F(ParallelHashTest, ARunCatchesACopyThatDiffersOnTheDisk) {
  zt::TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  zt::WriteFile(src + zt::Native("/good.bin"), Bytes(kBig, 'g'));
  zt::WriteFile(src + zt::Native("/bad.bin"), Bytes(kBig, 'b'));
  zt::MakeDirs(dst);
  TSyncOptions o;
  o.Mode = TSyncMode::Synchronize;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = dir / "logs";
  o.Verify = true;
  FaultFileSystem fs;
  fs.CorruptReadsOf(dst + zt::Native("/bad.bin"));
  zt::RunResult face = zt::RecordRun(o, &fs);
  EXPECT_EQ(face.summary.CopiedCount, 2);
  EXPECT_EQ(face.summary.VerifiedCount, 1);
  EXPECT_EQ(face.summary.VerifyFailures, 1);
  EXPECT_EQ(fs.Calls(Op::kDropCache), 2);
  EXPECT_THAT(face.log,
              Contains("Error -- Verify (MD5): " + dst + zt::Native("/bad.bin") + " -> FAILED"));
  EXPECT_THAT(face.log,
              Contains("Info -- Verify (MD5): " + dst + zt::Native("/good.bin") + " -> OK"));
}

}  // namespace
}  // namespace zemlo
