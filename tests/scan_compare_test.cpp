// Tests of scanning and comparison on real temporary folders. No run is made: the steps
// (ScanTree, SortEntries, CompareSides, RecountStatuses, FileMD5) are called on the test thread
// with a step context of the test's own (tests/support/step_recorder.h), which records what they
// raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "compare.h"
#include "hash.h"
#include "platform/clock.h"
#include "platform/locale_info.h"
#include "platform/md5.h"
#include "run_threads.h"
#include "scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_lists.h"
#include "tests/support/step_recorder.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

using zemlo::testing::Native;
using zemlo::testing::Paths;
using zemlo::testing::Row;
using zemlo::testing::Utc;

namespace zt = zemlo::testing;
using Op = FaultFileSystem::Op;

// An even second, so that T and T + 1 share a 2-second step in every zone.
const std::int64_t T = Utc(2024, 5, 10, 12, 0, 0);
// Moments that cannot be packed: before 1980 and after 2107 in any zone.
const std::int64_t kEarly = Utc(1970, 1, 5, 0, 0, 0);
// A packed FAT date holds the year in seven bits counted from 1980, so 1980 + 127 = 2107 is the
// last year it can express.
const std::int64_t kLate = Utc(2110, 6, 1, 0, 0, 0);

// The time is set after the content, as writing would change it again. Tests pass paths in folders
// that do not exist yet.
void Put(const std::string& path, const std::string& content, std::int64_t mtime = T) {
  zt::WriteFile(path, content);
  zt::SetMtime(path, mtime);
}

// The exact line a scan gives for a skipped name, with the full path.
std::string Excluded(const std::string& path) { return "Info -- Skipping (excluded): " + path; }

// RelPath -> status name ("/" appended for folders), for whole-list comparisons.
std::map<std::string, std::string> Statuses(const TEntryArray& entries, int32_t count) {
  // Only the first count entries are read, as the scan reports the number in use apart from the
  // array. The map makes the result independent of the list's order.
  std::map<std::string, std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    const TEntry& e = entries[i];
    out[std::string(e.RelPath())] =
        StatusName(e.Status) + (e.Kind == TEntryKind::Directory ? "/" : "");
  }
  return out;
}

// Relative paths written with "/", in the system's spelling (see Native).
std::vector<std::string> Rels(std::vector<std::string> rels) {
  // The delimiter is changed before sorting, because '/' and '\\' sort at different places among
  // the other characters.
  for (std::string& rel : rels) rel = Native(rel);
  std::sort(rels.begin(), rels.end());
  return rels;
}

std::map<std::string, std::string> RelKeys(const std::map<std::string, std::string>& statuses) {
  // Only the keys are paths and need the system's spelling; the status names are copied as they
  // are.
  std::map<std::string, std::string> out;
  for (const auto& [rel, status] : statuses) out[Native(rel)] = status;
  return out;
}

// The entry at rel, written with "/".
const TEntry* Find(const TEntryArray& entries, int32_t count, const std::string& rel) {
  // Compares the path's exact spelling, not its key, and gives nullptr when there is none. Callers
  // that dereference the result at once rely on the entry being there.
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].RelPath() == Native(rel)) return &entries[i];
  }
  return nullptr;
}

// For lines whose order a test does not want to fix. It works on a copy, so the recorded list
// keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Both sides of a scan and comparison.
struct Sides {
  TEntryArray left, right;
  // How many entries of each array are in use; the steps take this number beside the array.
  int32_t left_count = 0, right_count = 0;
  // dest_lines holds what the destination's scan would otherwise have logged; the other two hold
  // the relative paths of folders that could not be listed.
  std::vector<std::string> dest_lines, unlisted_source, unlisted_dest;
};

class ScanCompareTest : public ::testing::Test {
 protected:
  // Sizes in rows are written with a decimal separator ("1.95 KB"), so it is fixed here for the
  // life of the test, whatever the machine's locale.
  zt::DecimalSeparatorScope dot_{'.'};

  std::string Src() const { return dir_ / "src"; }
  std::string Dst() const { return dir_ / "dst"; }

  // A step context over Src() and Dst() (unless the options name other folders), both made;
  // log_, statuses_ and rows_ are what the steps raise on it.
  zt::StepRecorder& Steps(TSyncOptions o = {}, FileSystem* fs = FileSystem::Default()) {
    // Tests that make several runs name folders of their own; an empty option falls back to the
    // fixture's. The folders are made if the test has put nothing in them.
    if (o.Source.empty()) o.Source = Src();
    if (o.Destination.empty()) o.Destination = Dst();
    zt::MakeDirs(o.Source);
    zt::MakeDirs(o.Destination);
    // Replaces the recorder of an earlier call, so references and pointers taken from that one are
    // no longer valid. The three pointers below are set again for the same reason.
    steps_ = std::make_unique<zt::StepRecorder>(o, fs);
    log_ = &steps_->rec.log;
    statuses_ = &steps_->rec.statuses;
    rows_ = &steps_->rec.rows;
    return *steps_;
  }

  // Scans the source with its lines going to the log and the destination with its lines
  // collected, both on this thread.
  Sides Scan(zt::StepRecorder& steps) {
    Sides s;
    // A null line list sends the source's messages to the run's log; the destination's scan below
    // gets a list and leaves the log alone.
    ScanTree(steps.Context(), steps.Options().Source, s.left, s.left_count, nullptr,
             &s.unlisted_source);
    ScanTree(steps.Context(), steps.Options().Destination, s.right, s.right_count, &s.dest_lines,
             &s.unlisted_dest);
    return s;
  }

  // Scans, sorts and compares as the run driver does.
  Sides ScanAndCompare(zt::StepRecorder& steps) {
    Sides s = Scan(steps);
    // The comparison merges the two lists in key order, so both must be sorted before it is
    // called.
    SortEntries(s.left, s.left_count);
    SortEntries(s.right, s.right_count);
    CompareSides(steps.Context(), s.left, s.right, s.left_count, s.right_count, steps.summary);
    return s;
  }

  // Declared before steps_ and therefore destroyed after it, so the folders outlive the recorder
  // that was set up on them.
  zt::TempDir dir_;
  std::unique_ptr<zt::StepRecorder> steps_;
  // These three point into the recorder held by steps_ and are null until Steps() has been called.
  const std::vector<std::string>* log_ = nullptr;
  const std::vector<std::string>* statuses_ = nullptr;
  const std::vector<Row>* rows_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// ScanTree

TEST_F(ScanCompareTest, ScanListsEveryEntryFoldersBeforeTheirContents) {
  Put(Src() + Native("/b.txt"), "bbb", T + 3);
  Put(Src() + Native("/A Dir/x.BIN"), std::string(10, 'x'));
  Put(Src() + Native("/A Dir/Sub/y"), "");
  Put(Src() + Native("/.hidden"), "h");
  zt::MakeDirs(Src() + Native("/Empty"));
  zt::StepRecorder& steps = Steps();

  // The array and the count start with leftovers, so the scan must replace what it is given.
  // Appending would give more than 7 entries or keep the "stale" path.
  TEntryArray entries(3);
  entries.SetRelPath(0, "stale");
  int32_t count = 99;
  ScanTree(steps.Context(), Src(), entries, count, nullptr, nullptr);
  ASSERT_EQ(count, 7);
  EXPECT_EQ(Paths(entries, count), Rels({".hidden", "A Dir", "A Dir/Sub", "A Dir/Sub/y",
                                         "A Dir/x.BIN", "Empty", "b.txt"}));
  // A missing path gives -1, which would pass as the smaller index, but the full path list has
  // already been checked above.
  auto index = [&](const std::string& rel) {
    for (int32_t i = 0; i < count; ++i)
      if (entries[i].RelPath() == Native(rel)) return i;
    return -1;
  };
  EXPECT_LT(index("A Dir"), index("A Dir/x.BIN"));
  EXPECT_LT(index("A Dir"), index("A Dir/Sub"));
  EXPECT_LT(index("A Dir/Sub"), index("A Dir/Sub/y"));

  const TEntry& file = *Find(entries, count, "A Dir/x.BIN");
  // The key is the relative path with its letters folded; the path itself keeps its spelling.
  EXPECT_EQ(file.Key(), Native("a dir/x.bin"));
  EXPECT_EQ(file.Kind, TEntryKind::File);
  EXPECT_EQ(file.Size, 10);
  EXPECT_EQ(file.Time, PackFatTime(T));
  // A packed time of 0 is what folders carry, so a file's valid time must not look the same.
  EXPECT_NE(file.Time, 0u);
  EXPECT_TRUE(file.TimeValid);
  EXPECT_EQ(file.Status, TEntryStatus::New);
  EXPECT_FALSE(file.Listed);
  // T + 3 lies in a later 2-second step than T, so a time taken from another file would show.
  EXPECT_EQ(Find(entries, count, "b.txt")->Time, PackFatTime(T + 3));
  // Folders carry neither size nor time, yet TimeValid is set, so a folder does not look like an
  // entry whose time could not be packed.
  for (const char* dir : {"A Dir", "A Dir/Sub", "Empty"}) {
    const TEntry& d = *Find(entries, count, dir);
    EXPECT_EQ(d.Kind, TEntryKind::Directory) << dir;
    EXPECT_EQ(d.Size, 0) << dir;
    EXPECT_EQ(d.Time, 0u) << dir;
    EXPECT_TRUE(d.TimeValid) << dir;
    EXPECT_EQ(d.Status, TEntryStatus::New) << dir;
  }
  EXPECT_TRUE(log_->empty());
}

// The scan adds entries in key order, so that the sort after it has nothing to move: names that
// sort before and after the delimiter beside a folder of the same stem, upper case, bytes above
// 0x7F, names that begin others, and long names alike in their first eight bytes (the part the
// scan's sort compares first) with a folder among them. Equal keys of different spelling may
// come out of order; the sort puts them right.
TEST_F(ScanCompareTest, TheScanAddsEntriesInKeyOrder) {
  // A folder's contents need not follow it directly. '-' (0x2D) and '.' (0x2E) sort before '/'
  // (0x2F) and '0' (0x30) after it, so the keys run a, a-b, a.txt, a/x, a/y, a/y/z, a0. A scan
  // that simply wrote each folder and then its contents would get this wrong.
  for (const char* rel : {"a/x",
                          "a/Y/z",
                          "a-b",
                          "a.txt",
                          "a0",
                          "B",
                          "b.c/d",
                          "\xC3\xA9",
                          "_u",
                          "Z/q",
                          "z0",
                          " space",
                          "abcdefg",
                          "abcdefgh",
                          "abcdefgh.x",
                          "abcdefghi",
                          "abcdefgh2/in",
                          "longname_10",
                          "longname_2",
                          "longname/x",
                          "\xC3\xA9t\xC3\xA9 long",
                          "\xC3\xA9t\xC3\xA9"})
    Put(Src() + "/" + rel, "x");
  zt::MakeDirs(Src() + "/empty dir");
  zt::StepRecorder& steps = Steps();
  TEntryArray entries;
  int32_t count = 0;
  ScanTree(steps.Context(), Src(), entries, count, nullptr, nullptr);
  // The 22 files above, their 6 folders (a, a/Y, b.c, Z, abcdefgh2, longname) and the empty one.
  ASSERT_EQ(count, 29);
  std::vector<std::string> keys;
  for (int32_t i = 0; i < count; ++i) keys.emplace_back(entries[i].Key());
  // std::string compares characters as unsigned bytes, so the names that begin with 0xC3 must come
  // last.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << ::testing::PrintToString(keys);

#ifndef _WIN32
  // Equal keys (a case-sensitive file system allows "A" beside "a"): the sort after the scan
  // gives them one order.
  Put(Src() + "/A/k", "x");
  // Scans into the array and count of the first scan, which are replaced. Folder "A" now stands
  // beside "a" with the same key.
  ScanTree(steps.Context(), Src(), entries, count, nullptr, nullptr);
  SortEntries(entries, count);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i) paths.emplace_back(entries[i].RelPath());
  auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p); };
  // Equal keys are ordered by their spelling, and 'A' (0x41) is less than 'a' (0x61). The contents
  // of both folders are ordered by key across them: a/k, a/x, a/y.
  EXPECT_LT(at("A"), at("a"));
  EXPECT_LT(at("A/k"), at("a/x"));
  EXPECT_LT(at("a/x"), at("a/Y"));
#endif
}

TEST_F(ScanCompareTest, ExcludedNamesAreSkippedAtAnyDepthOfBothTreesAndLogged) {
  Put(Src() + Native("/tmp/inner.txt"), "x");  // an excluded folder is not entered
  // Here the excluded name is a file; the rule does not ask for the kind.
  Put(Src() + Native("/a/TMP"), "x");
  Put(Src() + Native("/a/b/Cache/deep.txt"), "x");
  Put(Src() + Native("/a/keep.txt"), "x");
  Put(Src() + Native("/keep.bak"), "x");  // no wildcards: "*.bak" is a literal name
  // Windows allows no "*" in names: there only the names without one are shown.
  if (zt::kPosixFiles) Put(Src() + Native("/*.bak"), "x");
  Put(Dst() + Native("/Tmp"), "x");
  Put(Dst() + Native("/d/e/cache/z"), "x");
  Put(Dst() + Native("/d/f.txt"), "x");
  if (zt::kPosixFiles) Put(Dst() + Native("/*.BAK"), "x");
  TSyncOptions o;
  // The names are separated by semicolons. Blanks around a name are dropped, the empty item
  // between the two semicolons is ignored, and letter case does not count: "CACHE " excludes both
  // "Cache" and "cache".
  o.Exclude = "tmp; CACHE ;;*.bak";
  zt::StepRecorder& steps = Steps(o);
  Sides s = Scan(steps);

  // a/b stays in the list although its only content was skipped. keep.bak stays because "*.bak"
  // stands for exactly that name.
  EXPECT_EQ(Paths(s.left, s.left_count), Rels({"a", "a/b", "a/keep.txt", "keep.bak"}));
  EXPECT_EQ(Paths(s.right, s.right_count), Rels({"d", "d/e", "d/f.txt"}));
  // Source lines go to the run's log; destination lines are only collected.
  std::vector<std::string> source_lines = {Excluded(Src() + Native("/tmp")),
                                           Excluded(Src() + Native("/a/TMP")),
                                           Excluded(Src() + Native("/a/b/Cache"))};
  std::vector<std::string> dest_lines = {Excluded(Dst() + Native("/Tmp")),
                                         Excluded(Dst() + Native("/d/e/cache"))};
  if (zt::kPosixFiles) {
    source_lines.push_back(Excluded(Src() + Native("/*.bak")));
    dest_lines.push_back(Excluded(Dst() + Native("/*.BAK")));
  }
  // Compared sorted, as the order in which the folders are visited is not part of this test. An
  // excluded folder gives one line, and nothing is said about its contents.
  EXPECT_EQ(Sorted(*log_), Sorted(source_lines));
  EXPECT_EQ(Sorted(s.dest_lines), Sorted(dest_lines));
}

TEST_F(ScanCompareTest, HoldingAndSystemFoldersAreSkippedSilently) {
  // The same names are put on both sides, because the rule holds for source and destination alike.
  for (const std::string& root : {Src(), Dst()}) {
    Put(root + Native("/Zemlo_DelayedDeletion/held.txt"), "x");
    // A plain file of this name, below the root, is skipped too.
    Put(root + Native("/sub/Zemlo_DelayedDeletion"), "x");
    // Other letter case: an ordinary name, where a folder may hold both spellings.
    if (zt::kPosixFiles) Put(root + Native("/zemlo_delayeddeletion/g"), "x");
    // The two system names are matched in any letter case, unlike the holding folder's name, which
    // on POSIX is skipped only in its exact spelling.
    Put(root + Native("/$RECYCLE.BIN/h"), "x");
    zt::MakeDirs(root + Native("/sub/$Recycle.Bin/x"));
    Put(root + Native("/System Volume Information/i"), "x");
    Put(root + Native("/sub/deeper/SYSTEM VOLUME INFORMATION"), "x");
    Put(root + Native("/sub/kept"), "x");
  }
  zt::StepRecorder& steps = Steps();
  Sides s = Scan(steps);
  // sub/deeper is listed even though the only thing in it is skipped.
  std::vector<std::string> expected = {"sub", "sub/deeper", "sub/kept"};
  if (zt::kPosixFiles) {
    expected.insert(expected.end(), {"zemlo_delayeddeletion", "zemlo_delayeddeletion/g"});
  }
  expected = Rels(expected);
  EXPECT_EQ(Paths(s.left, s.left_count), expected);
  EXPECT_EQ(Paths(s.right, s.right_count), expected);
  // Unlike excluded names, these leave no line, neither in the log nor in the destination's list.
  EXPECT_TRUE(log_->empty());
  EXPECT_TRUE(s.dest_lines.empty());
}

TEST_F(ScanCompareTest, LinksAreFilesOfTheirOwnAndSpecialFilesAreSkipped) {
  Put(Src() + Native("/real.txt"), std::string(100, 'r'));
  Put(Src() + Native("/sub/s.txt"), "s");
  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  ASSERT_TRUE(zt::MakeSymlink("real.txt", Src() + Native("/link")));
  // Sets the link's own time. real.txt keeps T, so an entry that took its time from the target
  // would fail the check at the end.
  zt::SetMtime(Src() + Native("/link"), T + 600);
  ASSERT_TRUE(zt::MakeSymlink("sub", Src() + Native("/dirlink")));
  // This link leads back to its own folder. A scan that followed links to folders would go round
  // in it without end; here it is one entry without contents.
  ASSERT_TRUE(zt::MakeSymlink(".", Src() + Native("/sub/loop")));
  ASSERT_TRUE(zt::MakeSymlink("nowhere", Src() + Native("/dangling")));
  if (zt::kPosixFiles) {  // Windows has no FIFOs
    ASSERT_TRUE(zt::MakeFifo(Src() + Native("/fifo")));
    // The FIFOs are missing from the expected list, and the empty log shows that they are passed
    // over without a line.
    ASSERT_TRUE(zt::MakeFifo(Src() + Native("/sub/fifo2")));
  }
  zt::StepRecorder& steps = Steps();
  TEntryArray entries;
  int32_t count = 0;
  ScanTree(steps.Context(), Src(), entries, count, nullptr, nullptr);
  EXPECT_EQ(Paths(entries, count),
            Rels({"dangling", "dirlink", "link", "real.txt", "sub", "sub/loop", "sub/s.txt"}));
  // The lengths of the target texts: "real.txt" has 8 characters, "sub" 3, "." 1 and "nowhere" 7.
  // real.txt itself holds 100 bytes, so following the link would give 100 instead of 8.
  const std::pair<const char*, std::int64_t> links[] = {
      {"link", 8}, {"dirlink", 3}, {"sub/loop", 1}, {"dangling", 7}};
  for (const auto& [rel, size] : links) {
    const TEntry* e = Find(entries, count, rel);
    ASSERT_NE(e, nullptr) << rel;
    EXPECT_EQ(e->Kind, TEntryKind::File) << rel;
    // POSIX gives a link's own size, its target text; Windows lists links as empty files.
    EXPECT_EQ(e->Size, zt::kPosixFiles ? size : 0) << rel << ": the link's own size";
  }
  EXPECT_EQ(Find(entries, count, "link")->Time, PackFatTime(T + 600)) << "the link's own time";
  EXPECT_TRUE(log_->empty());
}

TEST_F(ScanCompareTest, UnlistableFoldersAreLoggedRememberedAndPassed) {
  Put(Src() + Native("/a/f1"), "x");
  Put(Src() + Native("/a/f2"), "x");
  Put(Src() + Native("/b/g"), "x");
  Put(Src() + Native("/c.txt"), "x");
  Put(Dst() + Native("/x/y/z"), "x");
  Put(Dst() + Native("/x/w"), "x");
  Put(Dst() + Native("/q"), "x");
  FaultFileSystem fs;
  // One folder on each side refuses to be listed; other paths go through to the real file system.
  fs.FailOn(Op::kList, Src() + Native("/a"), "Permission denied");
  fs.FailOn(Op::kList, Dst() + Native("/x/y"), "Input/output error");
  zt::StepRecorder& steps = Steps({}, &fs);
  Sides s = Scan(steps);

  // The folder "a" keeps its own entry, since listing its parent found it; only f1 and f2 are
  // missing. The scan goes on with b and c.txt.
  EXPECT_EQ(Paths(s.left, s.left_count), Rels({"a", "b", "b/g", "c.txt"}));
  EXPECT_EQ(s.unlisted_source, std::vector<std::string>{"a"});
  EXPECT_EQ(*log_, std::vector<std::string>{"Warning -- Could not list folder: " + Src() +
                                            Native("/a") + " (Permission denied)"});
  EXPECT_EQ(Paths(s.right, s.right_count), Rels({"q", "x", "x/w", "x/y"}));
  // Folders are remembered by relative path, while the warning names the full one.
  EXPECT_EQ(s.unlisted_dest, Rels({"x/y"}));
  EXPECT_EQ(s.dest_lines, std::vector<std::string>{"Warning -- Could not list folder: " + Dst() +
                                                   Native("/x/y") + " (Input/output error)"});
}

TEST_F(ScanCompareTest, AnUnlistableRootGivesNoEntries) {
  Put(Src() + Native("/f"), "x");
  FaultFileSystem fs;
  fs.FailOn(Op::kList, Src(), "Permission denied");
  zt::StepRecorder& steps = Steps({}, &fs);
  TEntryArray entries;
  // Starts at 5 so that the check for 0 proves the count is set even when the very first listing
  // fails.
  int32_t count = 5;
  std::vector<std::string> unlisted;
  ScanTree(steps.Context(), Src(), entries, count, nullptr, &unlisted);
  EXPECT_EQ(count, 0);
  // The root's relative path is the empty string, so a list with one empty string means that
  // nothing of the tree is known. This differs from an empty list, which means that all of it was
  // listed.
  EXPECT_EQ(unlisted, std::vector<std::string>{""});
  EXPECT_EQ(*log_, std::vector<std::string>{"Warning -- Could not list folder: " + Src() +
                                            " (Permission denied)"});

  // A missing root, on the real file system, with the system's reason; no list is needed.
  steps.rec.log.clear();
  std::vector<std::string> lines;
  // Passing a list for the lines keeps them out of the log, which was cleared above so that it can
  // be checked to stay empty. count is still 0 from the first scan.
  ScanTree(steps.Context(), dir_ / "missing", entries, count, &lines, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(log_->empty());
  EXPECT_EQ(lines, std::vector<std::string>{"Warning -- Could not list folder: " +
                                            (dir_ / "missing") + " (No such file or directory)"});
}

TEST_F(ScanCompareTest, AStopRequestEndsTheScan) {
  Put(Src() + Native("/a/b/c/file"), "x");
  Put(Src() + Native("/a/b/other"), "x");
  {
    FaultFileSystem fs;
    zt::StepRecorder& steps = Steps({}, &fs);
    // The stop is requested before the scan begins. The count must still be reset from 2 to 0, so
    // that the caller does not take the leftovers for results.
    steps.RequestStop();
    TEntryArray entries(2);
    int32_t count = 2;
    std::vector<std::string> unlisted;
    ScanTree(steps.Context(), Src(), entries, count, nullptr, &unlisted);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fs.Calls(Op::kList), 0) << "a stopped run lists nothing";
    EXPECT_TRUE(unlisted.empty());
  }
  {
    // The stop arrives while a/b is about to be listed: what was found so far stays, nothing
    // more is added, and the stop is no listing failure.
    FaultFileSystem fs;
    // The hook needs the recorder, but the recorder is made with the file system that holds the
    // hook. The pointer breaks this circle; it is set before the scan makes the first call to
    // reach it.
    zt::StepRecorder* steps_ptr = nullptr;
    fs.FailWhen(Op::kList, [&](const std::string& path) {
      if (path == Src() + Native("/a/b")) steps_ptr->RequestStop();
      // Returning false lets the listing go ahead: the hook only uses the moment of the call to
      // request the stop.
      return false;
    });
    zt::StepRecorder& steps = Steps({}, &fs);
    steps_ptr = &steps;
    TEntryArray entries;
    int32_t count = 0;
    std::vector<std::string> unlisted;
    ScanTree(steps.Context(), Src(), entries, count, nullptr, &unlisted);
    // a/b was added while its parent was handled, before its own listing, so it stays; its
    // children c and other never appear.
    EXPECT_EQ(Paths(entries, count), Rels({"a", "a/b"}));
    EXPECT_TRUE(unlisted.empty());
    EXPECT_TRUE(log_->empty());
  }
}

// ---------------------------------------------------------------------------------------------
// SortEntries, CompareSides, RecountStatuses

TEntryArray Entries(const std::vector<std::string>& rels) {
  // The entries have default fields apart from their path, so a test sets just what it needs.
  TEntryArray out;
  for (const std::string& rel : rels) {
    out.Add(rel);
  }
  return out;
}

// The entry array keeps texts in blocks of its own: they must survive copies, moves, growth and
// adding an array's own element, and keys are stored only where they differ from the path.
TEST(EntryArrayTest, TextsSurviveCopiesMovesAndGrowth) {
  const std::string deep(70000, 'D');  // larger than a quarter block: a block of its own
  TEntryArray a;
  // Folder and name are given apart and joined with the delimiter. Add returns the new entry, so
  // its fields can be set at once.
  a.Add("dir", "Name.TXT").Size = 5;
  a.Add("plain");
  a.Add(deep);
  for (int i = 0; i < 20000; ++i) a.Add("f" + std::to_string(i));  // many blocks, regrowth
  // The argument refers into the array being grown; if the entries were moved first, it would
  // point at freed memory.
  a.push_back(a[0]);                                               // an element of the same array
  // With an empty folder the name stands alone, without a delimiter before it.
  a.Add("", "root-name");

  auto check = [&](const TEntryArray& x) {
    // 3 entries, 20000 in the loop, the copied element and the last one. The "f" names start at
    // index 3, which puts f19999 at 20002.
    ASSERT_EQ(x.size(), 20005u);
    EXPECT_EQ(x[0].RelPath(), std::string("dir") + kPathDelim + "Name.TXT");
    EXPECT_EQ(x[0].Key(), std::string("dir") + kPathDelim + "name.txt");
    EXPECT_EQ(x[0].Size, 5);
    // Equal data pointers show that the key shares the path's bytes. The first entry's path has
    // upper-case letters, so its key needs bytes of its own.
    EXPECT_EQ(x[1].Key().data(), x[1].RelPath().data()) << "a lower-case key is not stored twice";
    EXPECT_EQ(x[2].RelPath(), deep);
    EXPECT_EQ(x[2].Key(), std::string(70000, 'd'));
    EXPECT_EQ(x[20002].RelPath(), "f19999");
    EXPECT_EQ(x[20003].RelPath(), x[0].RelPath());
    EXPECT_EQ(x[20003].Size, 5);
    EXPECT_EQ(x[20004].RelPath(), "root-name");
  };
  check(a);
  TEntryArray copy;
  {
    TEntryArray temp = a;  // copies the texts ...
    // Changing the source of the copy must not reach temp; the check of copy below would find
    // "changed" if the two shared their texts.
    a.SetRelPath(0, "changed");
    copy = temp;  // ... and so does assignment
  }               // temp's blocks are gone
  EXPECT_EQ(a[0].RelPath(), "changed");
  // Puts the first path back, so that the same check fits a again. It also covers setting a path
  // in an array that has been copied.
  a.SetRelPath(0, std::string("dir") + kPathDelim + "Name.TXT");
  check(a);
  check(copy);
  TEntryArray moved = std::move(copy);
  copy.Add("reused after the move");  // must not write into the blocks moved away
  check(moved);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].RelPath(), "reused after the move");
  TEntryArray part;
  // Takes the elements 1 and 2 of another array, which is then cleared; the texts must have been
  // copied, including the one that fills a block of its own.
  part.assign(moved.begin() + 1, moved.begin() + 3);
  moved.clear();
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0].RelPath(), "plain");
  EXPECT_EQ(part[1].RelPath(), deep);
  EXPECT_EQ(TEntry().RelPath(), "") << "an entry outside any array has an empty path";
}

// Adopting the part of a scan another thread made: the entries arrive in order with their
// fields and texts, also those in the block the part was still filling (copied, the block freed)
// and past the pieces the copy is made in; the part is left empty and usable.
TEST(EntryArrayTest, AdoptTakesEntriesAndTextsOfSmallAndLargeParts) {
  // The first two sizes fit in a block that is still being filled; the last makes the part fill
  // many blocks.
  for (const int part_size : {1, 3, 40000}) {
    SCOPED_TRACE(part_size);
    TEntryArray own;
    own.Add("a");
    TEntryArray part;
    for (int i = 0; i < part_size; ++i) {
      // Upper-case letters make each entry store a key apart from its path, so both texts have to
      // be carried over.
      TEntry& e = part.Add("B", "F" + std::to_string(i));
      e.Size = i;
      e.Status = TEntryStatus::Newer;
    }
    // Measured after the first entry, when the array already has a block. Adopting a small part
    // must not add to this, since its texts are copied into that block.
    const std::size_t own_reserved = own.TextBytesReserved();
    own.Adopt(std::move(part));
    own.Add("z");  // after the adopted texts: the own block is still the one being filled
    // The adopted entries lie between "a" at index 0 and "z" at the end, hence the + 1 on the
    // index in the loop.
    ASSERT_EQ(own.size(), static_cast<std::size_t>(part_size) + 2);
    EXPECT_EQ(own[0].RelPath(), "a");
    // Looks at every entry of a small part and at every 800th of the large one (40000 / 50).
    for (int i = 0; i < part_size; i += std::max(1, part_size / 50)) {
      const TEntry& e = own[static_cast<std::size_t>(i) + 1];
      EXPECT_EQ(e.RelPath(), std::string("B") + kPathDelim + "F" + std::to_string(i));
      EXPECT_EQ(e.Key(), std::string("b") + kPathDelim + "f" + std::to_string(i));
      EXPECT_EQ(e.Size, i);
      EXPECT_EQ(e.Status, TEntryStatus::Newer);
    }
    EXPECT_EQ(own[own.size() - 1].RelPath(), "z");
    if (part_size < 10) {
      EXPECT_EQ(own.TextBytesReserved(), own_reserved) << "the part's block is not kept";
    }
    EXPECT_TRUE(part.empty());
    // A moved-from object is often left unspecified; here the part must take new entries again.
    part.Add("again");
    EXPECT_EQ(part[0].RelPath(), "again");
  }
}

TEST(FoldCaseTest, FoldsLettersAsCaseInsensitiveFileSystemsDoAndKeepsTheLength) {
  // The capital and the final sigma both fold to CF 83, so a word matches its capital form even
  // where it ends in a final sigma. A letter is left alone when its folded form would need another
  // number of bytes.
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Report.TXT", "report.txt"},
      {"\xC3\x84rger \xC3\x96L", "\xC3\xA4rger \xC3\xB6l"},      // Ärger ÖL
      {"\xCE\xA3\xCE\x91\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑς -> σασ
      {"\xD0\x96\xD0\xB8\xD0\x9B", "\xD0\xB6\xD0\xB8\xD0\xBB"},  // ЖиЛ
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},          // the Kelvin sign would fold to one byte: kept
      {"\xE1\xBA\x9E", "\xE1\xBA\x9E"},          // capital sharp s would take two bytes: kept
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, four bytes each
      {"bad \xC3 \xFF", "bad \xC3 \xFF"},        // not UTF-8: kept as it is
      {"a\xCC\x88", "a\xCC\x88"},                // decomposed: no normalisation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
    // Checked against the input and not against the expected text, so a wrong table entry of
    // another length would show too.
    EXPECT_EQ(FoldCase(c.text).size(), std::string(c.text).size());
  }
}

TEST(SortEntriesTest, OrdersKeysByUnsignedBytes) {
  // "A" and "a" have one key, as do the spellings of 'b' and "B/c" up to the delimiter, so the
  // order cannot come from comparing the paths as they are written: there "B/c" and "Z" would
  // stand before "_".
  TEntryArray e = Entries({"b", "a/x", "A", "a.b", "\xC3\xA9", "a-", "B/c", "a", "Z", "_"});
  SortEntries(e, static_cast<int32_t>(e.size()));
  std::vector<std::string> order;
  for (const TEntry& x : e) order.emplace_back(x.RelPath());
  // '-' < '.' < '/' < '_' < letters (after lowering) < bytes from 0x80; a prefix sorts first;
  // equal keys by their spelling.
  EXPECT_EQ(order, (std::vector<std::string>{"_", "A", "a", "a-", "a.b", "a/x", "b", "B/c", "Z",
                                             "\xC3\xA9"}));

  TEntryArray partial = Entries({"c", "b", "a", "0"});
  // Only "c" and "b" are in range and change places. "0" would come first if the whole array were
  // sorted.
  SortEntries(partial, 2);
  EXPECT_EQ(partial[0].RelPath(), "b");
  EXPECT_EQ(partial[1].RelPath(), "c");
  EXPECT_EQ(partial[2].RelPath(), "a") << "entries beyond the count stay where they are";
  EXPECT_EQ(partial[3].RelPath(), "0");
  // Nothing is checked after these two calls; they are here to show that a count of 0 or 1 can be
  // passed.
  SortEntries(partial, 0);
  SortEntries(partial, 1);
}

TEST(RecountStatusesTest, CountsLeftStatusesAndRightOnlyWithinTheCounts) {
  using S = TEntryStatus;
  // Nine entries, of which eight are counted. The last is New and would raise NewCount from 2 to 3
  // if the count were ignored.
  TEntryArray left = Entries({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  const S ls[] = {S::New,  S::New,     S::Newer,     S::Older, S::Same,
                  S::Same, S::Unknown, S::RightOnly, S::New};
  for (std::size_t i = 0; i < left.size(); ++i) left[i].Status = ls[i];
  left[1].Kind = TEntryKind::Directory;  // folders count too
  TEntryArray right = Entries({"1", "2", "3", "4"});
  const S rs[] = {S::Same, S::RightOnly, S::RightOnly, S::RightOnly};
  for (std::size_t i = 0; i < right.size(); ++i) right[i].Status = rs[i];
  TSyncSummary s;
  s.CopiedCount = 5;
  // Of the right side only the first three entries are read: one Same and two RightOnly. The
  // RightOnly entry on the left adds nothing, and neither does the Same on the right.
  RecountStatuses(s, left, right, 8, 3);
  EXPECT_EQ(s.NewCount, 2);
  EXPECT_EQ(s.NewerCount, 1);
  EXPECT_EQ(s.OlderCount, 1);
  EXPECT_EQ(s.SameCount, 2);
  EXPECT_EQ(s.UnknownCount, 1);
  EXPECT_EQ(s.RightOnlyCount, 2);
  EXPECT_EQ(s.CopiedCount, 5) << "other counters are left alone";
}

TEST_F(ScanCompareTest, EmptyTreesGiveNothing) {
  zt::StepRecorder& steps = Steps();
  TSyncSummary& sum = steps.summary;
  // Filled with 9 so that the comparison has to reset the counters itself, even when there is
  // nothing to count.
  sum.NewCount = sum.NewerCount = sum.OlderCount = sum.SameCount = sum.UnknownCount = 9;
  sum.RightOnlyCount = 9;
  Sides s = ScanAndCompare(steps);
  EXPECT_EQ(s.left_count, 0);
  EXPECT_EQ(s.right_count, 0);
  EXPECT_EQ(sum.NewCount + sum.NewerCount + sum.OlderCount + sum.SameCount + sum.UnknownCount +
                sum.RightOnlyCount,
            0);
}

TEST_F(ScanCompareTest, FoldersAndFilesOfTheSameNamePairAndContentsStandAlone) {
  Put(Src() + Native("/x/in.txt"), "x");  // folder on the left, file on the right
  Put(Dst() + Native("/x"), "file");
  Put(Src() + Native("/y"), "file");  // file on the left, folder on the right
  Put(Dst() + Native("/y/r.txt"), "x");
  Put(Src() + Native("/only/f"), "x");  // a folder only on the left
  Put(Src() + Native("/both/same"), "same");
  Put(Dst() + Native("/both/same"), "same");
  Put(Dst() + Native("/gone/deep/g"), "x");  // a tree only on the right
  zt::StepRecorder& steps = Steps();
  Sides s = ScanAndCompare(steps);
  // A file and a folder of the same name count as a pair and are both Same, in either direction.
  // What is inside the folder has no partner: x/in.txt is New on the left and y/r.txt Right-only
  // on the right.
  EXPECT_EQ(Statuses(s.left, s.left_count), RelKeys({{"both", "Same/"},
                                                     {"both/same", "Same"},
                                                     {"only", "New/"},
                                                     {"only/f", "New"},
                                                     {"x", "Same/"},
                                                     {"x/in.txt", "New"},
                                                     {"y", "Same"}}));
  EXPECT_EQ(Statuses(s.right, s.right_count), RelKeys({{"both", "Same/"},
                                                       {"both/same", "Same"},
                                                       {"gone", "Right-only/"},
                                                       {"gone/deep", "Right-only/"},
                                                       {"gone/deep/g", "Right-only"},
                                                       {"x", "Same"},
                                                       {"y", "Same/"},
                                                       {"y/r.txt", "Right-only"}}));
  const TSyncSummary& sum = steps.summary;
  // only, only/f and x/in.txt.
  EXPECT_EQ(sum.NewCount, 3);
  // both, both/same, x and y, counted once from the left side although the right holds four Same
  // entries as well.
  EXPECT_EQ(sum.SameCount, 4);
  EXPECT_EQ(sum.NewerCount + sum.OlderCount + sum.UnknownCount, 0);
  // gone, gone/deep, gone/deep/g and y/r.txt: a folder counts beside its contents.
  EXPECT_EQ(sum.RightOnlyCount, 4);
  EXPECT_TRUE(rows_->empty()) << "rows are raised during the comparison only for content pairs";
}

// Names differing only in ASCII letter case pair up; when a case-sensitive folder holds several
// of them, the same spellings pair first.
TEST_F(ScanCompareTest, NamesPairIgnoringCaseSameSpellingFirst) {
  struct File {
    const char* rel;
    std::string content;
    std::int64_t mtime;
  };
  // "Foo" sorts before "foo", so a plain merge would give the only right-hand "foo" to "Foo".
  // Expecting New for "Foo" shows that the exact spelling goes first. A paired entry on the right
  // is Same whatever its partner says: "DIR/a" is Older by 10 seconds, while "dir/A" is Same.
  struct Case {
    const char* name;
    std::vector<File> left, right;
    std::map<std::string, std::string> left_status, right_status;
  } cases[] = {
      {"one pair in different case",
       {{"Report.TXT", "r", T}, {"DIR/a", "a", T}},
       {{"report.txt", "r", T}, {"dir/A", "a", T + 10}},
       {{"Report.TXT", "Same"}, {"DIR", "Same/"}, {"DIR/a", "Older"}},
       {{"report.txt", "Same"}, {"dir", "Same/"}, {"dir/A", "Same"}}},
      {"the exact spelling is taken before an earlier key-equal name",
       {{"Foo", "1", T}, {"foo", "22", T}},
       {{"foo", "22", T}},
       {{"Foo", "New"}, {"foo", "Same"}},
       {{"foo", "Same"}}},
      {"exact spellings first, then the rest in order",
       {{"Foo", "1", T + 4}, {"foo", "22", T}},
       {{"FOO", "1", T}, {"foo", "22", T}},
       {{"Foo", "Newer"}, {"foo", "Same"}},
       {{"FOO", "Same"}, {"foo", "Same"}}},
      {"long names alike in their last eight bytes are not taken for key-equal",
       {{"A-report.txt", "1", T}, {"b-report.txt", "2", T}},
       {{"a-report.txt", "1", T}, {"c-report.txt", "3", T}},
       {{"A-report.txt", "Same"}, {"b-report.txt", "New"}},
       {{"a-report.txt", "Same"}, {"c-report.txt", "Right-only"}}},
      {"a right name left over is right-only",
       {{"foo", "22", T}},
       {{"FOO", "1", T}, {"foo", "22", T}},
       {{"foo", "Same"}},
       {{"FOO", "Right-only"}, {"foo", "Same"}}},
      // Non-ASCII letters fold as a file system that ignores case folds them.
      {"non-ASCII letters in other case pair",
       {{"\xC3\x84rger.txt", "u", T}, {"\xCE\xA3\xCE\xA3/x", "x", T}},
       {{"\xC3\xA4rger.txt", "u", T}, {"\xCF\x83\xCF\x82/x", "x", T}},
       {{"\xC3\x84rger.txt", "Same"},
        {"\xCE\xA3\xCE\xA3", "Same/"},
        {"\xCE\xA3\xCE\xA3/x", "Same"}},
       {{"\xC3\xA4rger.txt", "Same"},
        {"\xCF\x83\xCF\x82", "Same/"},
        {"\xCF\x83\xCF\x82/x", "Same"}}},
      // A name in NFC and its NFD form are two names, as on file systems that keep them apart.
      {"composed and decomposed forms stay apart",
       {{"\xC3\xA4.txt", "c", T}},
       {{"a\xCC\x88.txt", "c", T}},
       {{"\xC3\xA4.txt", "New"}},
       {{"a\xCC\x88.txt", "Right-only"}}},
  };
  // Whether a folder must hold names that differ only in letter case, which Windows folders
  // cannot.
  auto case_pairs = [](const std::vector<File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Compares each name with the ones after it, which is enough as the relation is symmetric;
      // the lists hold two names at most.
      for (std::size_t j = i + 1; j < files.size(); ++j) {
        if (FoldCase(files[i].rel) == FoldCase(files[j].rel)) return true;
      }
    }
    return false;
  };
  // Numbers the folders, so that files of one case cannot turn up in the scan of the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!zt::kPosixFiles && (case_pairs(c.left) || case_pairs(c.right))) continue;
    TSyncOptions o;
    o.Source = dir_ / ("case" + std::to_string(n) + "/src");
    o.Destination = dir_ / ("case" + std::to_string(n) + "/dst");
    ++n;
    for (const File& f : c.left) Put(JoinPath(o.Source, Native(f.rel)), f.content, f.mtime);
    for (const File& f : c.right) Put(JoinPath(o.Destination, Native(f.rel)), f.content, f.mtime);
    // Both folders are set in the options, so the fixture's own are not used.
    zt::StepRecorder& steps = Steps(o);
    Sides s = ScanAndCompare(steps);
    EXPECT_EQ(Statuses(s.left, s.left_count), RelKeys(c.left_status));
    EXPECT_EQ(Statuses(s.right, s.right_count), RelKeys(c.right_status));
  }
}

// The eight classification rules, each file pair in folders of its own.
TEST_F(ScanCompareTest, ClassifiesFilePairsByTheFirstRuleThatApplies) {
  // Content and time are the only things a case varies; the size follows from the content.
  struct Side {
    std::string content;
    std::int64_t mtime;
  };
  struct Case {
    const char* name;
    Side l, r;
    // The flags are independent, so a case can set two of them to show which rule is asked first.
    bool ignore_date, ignore_age, md5;
    // The status of the left entry; the right one is Same in all cases.
    TEntryStatus expected;
    // How many files the comparison opens for reading: 2 when both are hashed, 0 when sizes and
    // times decide.
    int files_opened;
  };
  using S = TEntryStatus;
  const std::string A = "content A", B = "content B";  // equal sizes
  // Read together, the cases give the order of the rules: MD5 first, then IgnoreAgeErrors, then
  // IgnoreDate, then time and size. With equal times or IgnoreDate, any difference in size means
  // Newer, even when the left file is smaller or earlier. Without IgnoreAgeErrors a time that
  // cannot be packed counts as the earliest, also one after 2107: kLate on the left gives Older.
  // Times T + 1 and T share a step, so different contents of equal size still pass as Same.
  const Case cases[] = {
      {"equal time and size", {A, T}, {A, T}, false, false, false, S::Same, 0},
      {"left one 2 s step later", {A, T + 2}, {A, T}, false, false, false, S::Newer, 0},
      {"left one 2 s step earlier", {A, T}, {A, T + 2}, false, false, false, S::Older, 0},
      {"times within one 2 s step", {A, T + 1}, {B, T}, false, false, false, S::Same, 0},
      {"equal times, left larger", {"abc", T}, {"ab", T}, false, false, false, S::Newer, 0},
      {"equal times, left smaller", {"ab", T}, {"abc", T}, false, false, false, S::Newer, 0},
      {"left earlier and larger", {"abcd", T}, {"a", T + 10}, false, false, false, S::Older, 0},
      {"IgnoreDate, equal sizes", {A, T}, {B, T + 100}, true, false, false, S::Same, 0},
      {"IgnoreDate, different sizes, right later",
       {"abc", T},
       {"ab", T + 100},
       true,
       false,
       false,
       S::Newer,
       0},
      {"unpackable right time is the earliest",
       {A, T},
       {A, kEarly},
       false,
       false,
       false,
       S::Newer,
       0},
      {"unpackable left time is the earliest",
       {A, kLate},
       {A, T},
       false,
       false,
       false,
       S::Older,
       0},
      {"both unpackable, equal sizes", {A, kEarly}, {B, kLate}, false, false, false, S::Same, 0},
      {"IgnoreAgeErrors, right unpackable", {A, T}, {A, kEarly}, false, true, false, S::Unknown, 0},
      {"IgnoreAgeErrors, left unpackable", {A, kLate}, {A, T}, false, true, false, S::Unknown, 0},
      {"IgnoreAgeErrors, both packable", {A, T + 2}, {A, T}, false, true, false, S::Newer, 0},
      {"IgnoreAgeErrors before IgnoreDate", {A, T}, {A, kEarly}, true, true, false, S::Unknown, 0},
      {"MD5, same content, different times", {A, T}, {A, T + 100}, false, false, true, S::Same, 2},
      {"MD5, different content, right newer",
       {A, T},
       {B, T + 100},
       false,
       false,
       true,
       S::Newer,
       2},
      {"MD5, different content, equal times", {A, T}, {B, T}, false, false, true, S::Newer, 2},
      {"MD5, different sizes: nothing read",
       {"abc", T},
       {"ab", T + 100},
       false,
       false,
       true,
       S::Newer,
       0},
      {"MD5 before IgnoreAgeErrors", {A, T}, {A, kEarly}, false, true, true, S::Same, 2},
      {"MD5 before IgnoreDate", {A, T}, {B, T}, true, false, true, S::Newer, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSyncOptions o;
    o.Source = dir_ / ("pair" + std::to_string(n) + "/src");
    o.Destination = dir_ / ("pair" + std::to_string(n) + "/dst");
    ++n;
    o.IgnoreDate = c.ignore_date;
    o.IgnoreAgeErrors = c.ignore_age;
    o.CompareMD5 = c.md5;
    Put(o.Source + Native("/f"), c.l.content, c.l.mtime);
    Put(o.Destination + Native("/f"), c.r.content, c.r.mtime);
    // No failures are set; the file system is used here only to count the opened files.
    FaultFileSystem fs;
    zt::StepRecorder& steps = Steps(o, &fs);
    Sides s = ScanAndCompare(steps);
    ASSERT_EQ(s.left_count, 1);
    ASSERT_EQ(s.right_count, 1);
    // Names are compared in place of the enum values, so that a failure prints words.
    EXPECT_EQ(StatusName(s.left[0].Status), StatusName(c.expected));
    EXPECT_EQ(s.right[0].Status, TEntryStatus::Same);
    EXPECT_EQ(fs.Calls(Op::kOpenRead), c.files_opened);
    const TSyncSummary& sum = steps.summary;
    // Must stay in the numeric order of TEntryStatus, from New = 0 to Unknown = 4, because the
    // loop compares the index with the status cast to int. Exactly one counter may be 1.
    const int counted[] = {sum.NewCount, sum.NewerCount, sum.OlderCount, sum.SameCount,
                           sum.UnknownCount};
    for (int st = 0; st < 5; ++st) {
      EXPECT_EQ(counted[st], st == static_cast<int>(c.expected) ? 1 : 0) << StatusName(st);
    }
    EXPECT_EQ(sum.RightOnlyCount, 0);
    // Only content-compared pairs raise their row now, and only when it is listed.
    const bool row = c.md5 && c.expected != S::Same;
    EXPECT_EQ(rows_->size(), row ? 1u : 0u);
    // Listed marks an entry whose row has been raised, so it has to agree with the number of rows.
    EXPECT_EQ(s.left[0].Listed, row);
    EXPECT_TRUE(log_->empty());
  }
}

// Pairs compared by content raise their rows while comparing, in merge order, and a status text
// every 25 pairs.
TEST_F(ScanCompareTest, ContentComparisonRaisesRowsAndCountsPairs) {
  // Both turns use the same files. Only the rows and the Listed marks may differ; counters, status
  // texts and warnings must not.
  for (bool show_same : {false, true}) {
    SCOPED_TRACE(show_same ? "ShowSame" : "without ShowSame");
    TSyncOptions o;
    o.Source = dir_ / (show_same ? "s1/src" : "s0/src");
    o.Destination = dir_ / (show_same ? "s1/dst" : "s0/dst");
    o.CompareMD5 = true;
    o.ShowSame = show_same;
    for (int i = 0; i < 50; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "f%02d", i);
      // Both texts are 11 bytes long, so the sizes never settle the matter. For even i the digits
      // agree; for odd i the right one is the next digit (i = 9 gives 9 and 0). That makes 25
      // equal and 25 different pairs. The right files are 50 seconds later, so "Same" can come
      // only from the content, and "Newer" appears although the left file is earlier.
      Put(JoinPath(o.Source, name), "same size " + std::to_string(i % 10));
      Put(JoinPath(o.Destination, name),
          "same size " + std::to_string(i % 2 ? (i + 1) % 10 : i % 10), T + 50);
    }
    Put(o.Source + Native("/dir/left-only.txt"), "only here");
    // The folder exists on both sides, so it forms a pair of its own, while the file in it has no
    // partner and is not read.
    zt::MakeDirs(o.Destination + Native("/dir"));
    // Equal sizes, so that this pair has to be hashed as well. 2000 / 1024 = 1.953, shown as "1.95
    // KB".
    Put(o.Source + Native("/unreadable"), std::string(2000, 'u'));
    Put(o.Destination + Native("/unreadable"), std::string(2000, 'u'));
    Put(o.Destination + Native("/right-only.txt"), "x");
    FaultFileSystem fs;
    fs.FailOn(Op::kRead, o.Destination + Native("/unreadable"), "Input/output error");
    zt::StepRecorder& steps = Steps(o, &fs);
    Sides s = ScanAndCompare(steps);

    std::vector<Row> expected;
    for (int i = 0; i < 50; ++i) {
      // Equal pairs get a row only with ShowSame, so 25 or 50 rows are expected here, plus the one
      // for the unreadable pair.
      if (i % 2 == 0 && !show_same) continue;
      char name[8];
      std::snprintf(name, sizeof name, "f%02d", i);
      const bool same = i % 2 == 0;
      // The row's number is left at 0 and checked apart below, since it depends on how many rows
      // came before it.
      expected.push_back({0, same ? TRowCode::Same : TRowCode::Newer, "Left",
                          same ? "Same" : "Newer", "11 B", same ? "none" : "to copy",
                          JoinPath(o.Source, name)});
    }
    // "unreadable" sorts after the "f" names, so its row is the last. An Unknown pair is listed
    // whether ShowSame is set or not.
    expected.push_back({0, TRowCode::Unknown, "Left", "Unknown", "1.95 KB", "none",
                        o.Source + Native("/unreadable")});
    ASSERT_EQ(rows_->size(), expected.size());
    for (std::size_t i = 0; i < rows_->size(); ++i) {
      SCOPED_TRACE(expected[i].path);
      EXPECT_EQ((*rows_)[i].no, static_cast<int32_t>(i + 1));
      EXPECT_EQ((*rows_)[i].code, expected[i].code);
      EXPECT_EQ((*rows_)[i].side, expected[i].side);
      EXPECT_EQ((*rows_)[i].status, expected[i].status);
      EXPECT_EQ((*rows_)[i].size, expected[i].size);
      EXPECT_EQ((*rows_)[i].action, expected[i].action);
      EXPECT_EQ((*rows_)[i].path, expected[i].path);
    }
    for (int32_t i = 0; i < s.left_count; ++i) {
      const TEntry& e = s.left[i];
      // Folders and the file without a partner are not compared by content, so their rows are not
      // due yet and Listed stays false.
      const bool content_pair =
          e.Kind == TEntryKind::File && e.RelPath() != Native("dir/left-only.txt");
      EXPECT_EQ(e.Listed, content_pair && (show_same || e.Status != TEntryStatus::Same))
          << e.RelPath();
    }
    // 51 pairs are compared, so the last text comes at 50. The count goes by pairs and not by
    // rows, as the texts are the same without ShowSame.
    EXPECT_EQ(*statuses_, (std::vector<std::string>{"Comparing by MD5... 25 files",
                                                    "Comparing by MD5... 50 files"}));
    EXPECT_EQ(*log_, std::vector<std::string>{"Warning -- Could not MD5-compare unreadable "
                                              "(destination): Input/output error"});
    EXPECT_EQ(steps.summary.SameCount, 25 + 1);  // the folder pair too
    // The 25 pairs with odd numbers; the unreadable pair counts as Unknown and the file in the
    // shared folder as New.
    EXPECT_EQ(steps.summary.NewerCount, 25);
    EXPECT_EQ(steps.summary.UnknownCount, 1);
    EXPECT_EQ(steps.summary.NewCount, 1);
    EXPECT_EQ(steps.summary.RightOnlyCount, 1);
  }
}

// Pairs are hashed on the pool's threads, never on the run's: from 262,144 bytes the two files of
// a pair as two jobs (the destination is read even when the source fails); smaller pairs one file
// after the other, the destination only when the source could be read.
TEST_F(ScanCompareTest, PairsAreHashedOnThePoolAndSmallOnesStopAtAFailedSource) {
  SetRunThreadsForTesting(2);
  // The number of threads is set for the whole process. The destructor puts it back even when an
  // ASSERT leaves the test early, so that later tests are not affected.
  struct Restore {
    ~Restore() { SetRunThreadsForTesting(0); }
  } restore;
  struct Case {
    std::int64_t size;
    bool fail_source;
  } cases[] = {{262143, false}, {262144, false}, {262143, true}, {262144, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.fail_source ? " source fails" : " dest fails"));
    TSyncOptions o;
    o.Source = dir_ / ("big" + std::to_string(n) + "/src");
    o.Destination = dir_ / ("big" + std::to_string(n) + "/dst");
    ++n;
    o.CompareMD5 = true;
    const std::string content(static_cast<std::size_t>(c.size), 'z');
    Put(o.Source + Native("/big"), content);
    Put(o.Destination + Native("/big"), content);
    FaultFileSystem fs;
    const std::string failing = (c.fail_source ? o.Source : o.Destination) + Native("/big");
    // The failure is set on reading and not on opening, so the attempt still shows up in the list
    // of opened files.
    fs.FailOn(Op::kRead, failing, "Input/output error");
    std::vector<std::pair<std::string, std::thread::id>> opened;  // guarded by fs's own lock
    // Serves as a recorder only: false lets the file be opened. The scan opens no files, so what
    // is noted here comes from the comparison.
    fs.FailWhen(Op::kOpenRead, [&](const std::string& path) {
      opened.emplace_back(path, std::this_thread::get_id());
      return false;
    });
    zt::StepRecorder& steps = Steps(o, &fs);
    Sides s = ScanAndCompare(steps);
    ASSERT_EQ(s.left_count, 1);
    EXPECT_EQ(s.left[0].Status, TEntryStatus::Unknown);
    EXPECT_EQ(*log_,
              std::vector<std::string>{"Warning -- Could not MD5-compare big (" +
                                       std::string(c.fail_source ? "source" : "destination") +
                                       "): Input/output error"});
    // False for 262143 and true for 262144. It decides below whether the destination may be left
    // unread.
    const bool parallel = c.size >= kParallelHashMinSize;
    const auto me = std::this_thread::get_id();
    int source_opens = 0, dest_opens = 0;
    for (const auto& [path, thread] : opened) {
      EXPECT_NE(thread, me) << "hashed on the pool, not on the run's thread";
      if (path == o.Source + Native("/big")) {
        ++source_opens;
      } else {
        EXPECT_EQ(path, o.Destination + Native("/big"));
        ++dest_opens;
      }
    }
    // Holds also when the source is the file that fails: a failed read is not tried again.
    EXPECT_EQ(source_opens, 1) << "the source is read once";
    // A small pair whose source failed does not read the destination at all.
    EXPECT_EQ(dest_opens, c.fail_source && !parallel ? 0 : 1);
  }
}

TEST_F(ScanCompareTest, HashFailuresCarryTheSystemsReason) {
  struct Case {
    const char* removed;  // the file that disappears between scan and comparison
    std::string warning;
  } cases[] = {
      {"src", "Warning -- Could not MD5-compare " + Native("sub/f.dat") +
                  " (source): No such file or directory"},
      {"dst", "Warning -- Could not MD5-compare " + Native("sub/f.dat") +
                  " (destination): No such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    TSyncOptions o;
    const std::string base = dir_ / ("gone" + std::to_string(n++));
    o.Source = base + Native("/src");
    o.Destination = base + Native("/dst");
    o.CompareMD5 = true;
    Put(o.Source + Native("/sub/f.dat"), "data");
    Put(o.Destination + Native("/sub/f.dat"), "data");
    zt::StepRecorder& steps = Steps(o);
    // Scanning and comparing are called apart here, since the file has to vanish between the two:
    // it must be listed on both sides, or there would be no pair to hash.
    Sides s = Scan(steps);
    const std::string removed = Native(std::string(c.removed) + "/sub/f.dat");
    std::string err;
    // Deletes through a path given as root and relative part, and stops the test if the file could
    // not be removed, as the rest would prove nothing.
    ASSERT_TRUE(FileSystem::Default()->DeleteFile(TreePath{base, removed}, &err)) << err;
    SortEntries(s.left, s.left_count);
    SortEntries(s.right, s.right_count);
    CompareSides(steps.Context(), s.left, s.right, s.left_count, s.right_count, steps.summary);
    // One warning for the pair, naming the side that failed and the relative path.
    EXPECT_EQ(*log_, std::vector<std::string>{c.warning});
    EXPECT_EQ(Find(s.left, s.left_count, "sub/f.dat")->Status, TEntryStatus::Unknown);
    // The right entry is marked as paired even when the contents could not be compared.
    EXPECT_EQ(Find(s.right, s.right_count, "sub/f.dat")->Status, TEntryStatus::Same);
  }
}

TEST_F(ScanCompareTest, AStopRequestEndsTheComparisonWithoutCounting) {
  Put(Src() + Native("/a"), "1");
  Put(Src() + Native("/b"), "2");
  Put(Dst() + Native("/b"), "2");
  zt::StepRecorder& steps = Steps();
  Sides s = Scan(steps);
  SortEntries(s.left, s.left_count);
  SortEntries(s.right, s.right_count);
  // A value the comparison would not give here: it would make "a" New and "b" Same. Finding
  // Unknown afterwards shows that no entry was touched.
  for (int32_t i = 0; i < s.left_count; ++i) s.left[i].Status = TEntryStatus::Unknown;
  steps.summary.NewCount = 42;
  // Requested only after the scan, which would otherwise have listed nothing. NewCount keeps its
  // 42, so a stopped comparison does not recount either.
  steps.RequestStop();
  CompareSides(steps.Context(), s.left, s.right, s.left_count, s.right_count, steps.summary);
  EXPECT_EQ(Statuses(s.left, s.left_count), RelKeys({{"a", "Unknown"}, {"b", "Unknown"}}));
  EXPECT_EQ(steps.summary.NewCount, 42);
}

TEST_F(ScanCompareTest, AStopDuringContentComparisonIsNoHashFailure) {
  // One hashing thread, so that what is opened after the stop is known: nothing.
  SetRunThreadsForTesting(1);
  struct Restore {
    ~Restore() { SetRunThreadsForTesting(0); }
  } restore;
  for (const char* pair : {"a", "b"}) {
    // 300000 bytes is above the 262,144 limit, so source and destination are hashed as two jobs.
    // With one thread the destination's job can start only after the source's, when the stop is
    // already set.
    Put(JoinPath(Src(), pair), std::string(300000, 'x'));
    Put(JoinPath(Dst(), pair), std::string(300000, 'x'));
  }
  FaultFileSystem fs;
  zt::StepRecorder* steps_ptr = nullptr;
  fs.FailWhen(Op::kOpenRead, [&](const std::string& path) {
    // The stop comes from within the opening of the first file, which itself goes ahead. Scanning
    // opens no files, so the hook cannot fire before the comparison.
    if (path == Src() + Native("/a")) steps_ptr->RequestStop();
    return false;
  });
  TSyncOptions o;
  o.CompareMD5 = true;
  zt::StepRecorder& steps = Steps(o, &fs);
  steps_ptr = &steps;
  Sides s = Scan(steps);
  SortEntries(s.left, s.left_count);
  SortEntries(s.right, s.right_count);
  steps.summary.NewCount = 42;
  CompareSides(steps.Context(), s.left, s.right, s.left_count, s.right_count, steps.summary);
  // The hash that was broken off must not be reported as a file that could not be read. On failure
  // the first line is printed.
  EXPECT_TRUE(log_->empty()) << log_->front();
  // New is what the scan gave the entry; after a comparison of the pair it would be Same.
  EXPECT_EQ(Find(s.left, s.left_count, "b")->Status, TEntryStatus::New) << "b is never reached";
  EXPECT_EQ(steps.summary.NewCount, 42);
  EXPECT_EQ(fs.Calls(Op::kOpenRead), 1) << "only a's source was opened: nothing after the stop";
}

// ---------------------------------------------------------------------------------------------
// FileMD5

TEST(FileMD5Test, MatchesTheRfc1321Vectors) {
  zt::TempDir dir;
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  int n = 0;
  for (const auto& [content, hex] : vectors) {
    // The files are numbered, as the contents include an empty text and would not do as names.
    const std::string name = "v" + std::to_string(n++);
    zt::WriteFile(dir / name, content);
    Md5Digest d{};
    std::string err;
    ASSERT_TRUE(FileMD5(FileSystem::Default(), dir.At(name), &d, &err)) << err;
    EXPECT_EQ(Md5Hex(d), hex) << "\"" << content << "\"";
  }
  // A file of several read blocks.
  std::string big((3u << 20) + 5, '\0');
  // 251 is a prime, so the pattern does not repeat in step with blocks of a power-of-two size: a
  // block read twice or left out would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  zt::WriteFile(dir / "big", big);
  Md5Digest d{};
  std::string err;
  ASSERT_TRUE(FileMD5(FileSystem::Default(), dir.At("big"), &d, &err)) << err;
  // The whole content hashed in memory has to agree with the file read piece by piece.
  EXPECT_EQ(d, Md5Of(big));
}

TEST(FileMD5Test, ALinkIsHashedAsItsTargetText) {
  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  zt::TempDir dir;
  zt::WriteFile(dir / "v2", "abc");
  ASSERT_TRUE(zt::MakeSymlink("v2", dir / "link"));
  Md5Digest d{};
  std::string err;
  ASSERT_TRUE(FileMD5(FileSystem::Default(), dir.At("link"), &d, &err)) << err;
  // The text "v2" is the link's content here; following the link would give the digest of "abc".
  EXPECT_EQ(d, Md5Of("v2"));
}

TEST(FileMD5Test, FailuresCarryTheirReason) {
  zt::TempDir dir;
  zt::WriteFile(dir / "f", std::string(5000, 'f'));
  FaultFileSystem fs;
  // The file exists and can be opened; only reading from it fails.
  fs.FailOn(Op::kRead, dir / "f", "Input/output error");
  Md5Digest d{};
  std::string err;
  EXPECT_FALSE(FileMD5(&fs, dir.At("f"), &d, &err));
  EXPECT_EQ(err, "Input/output error");
  // Uses the real file system. The error text is replaced, not added to, as the next check
  // compares all of it.
  EXPECT_FALSE(FileMD5(FileSystem::Default(), dir.At("missing"), &d, &err));
  EXPECT_EQ(err, "No such file or directory");
  // Emptied so that the check below proves that the stopped call sets a reason of its own.
  err.clear();
  // The last argument is asked whether to stop. When it says yes, the call fails even though the
  // file can be read; the wording of the reason is left open.
  EXPECT_FALSE(FileMD5(FileSystem::Default(), dir.At("f"), &d, &err, [] { return true; }));
  EXPECT_FALSE(err.empty());
  // With a callback that never asks for a stop the file is hashed to its end, and the digest
  // replaces whatever the failed calls left in d.
  EXPECT_TRUE(FileMD5(FileSystem::Default(), dir.At("f"), &d, &err, [] { return false; }));
  EXPECT_EQ(d, Md5Of(std::string(5000, 'f')));
}

}  // namespace
}  // namespace zemlo
