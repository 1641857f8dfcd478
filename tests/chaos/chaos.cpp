#include "tests/chaos/chaos.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/case_fold.h"
#include "comparison_data.h"
#include "holding.h"
#include "platform/clock.h"
#include "platform/invoker.h"
#include "rules.h"
#include "run_threads.h"
#include "tests/chaos/power_cut_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/run_recorder.h"
#include "zemlo/engine/run.h"
#ifdef _WIN32
#include "platform/win/win_text.h"
#include "tests/support/temp_dir.h"
#else
#include "tests/support/folding_file_system.h"
#endif

namespace zemlo::chaos {
namespace {

namespace stdfs = std::filesystem;
using Op = FaultFileSystem::Op;

// In seconds, the unit of now_ and of Spec::mtime; Node::mtime_ns has to be divided by 1000000000
// before the two are compared.
constexpr std::int64_t kDay = 86400;
const std::string kHold = kHoldingFolderName;
// A temporary file of a run that is gone: no process has this pid.
const std::string kStaleTemp = std::string(kTempPrefix) + "999999999-1-0";

// The harness names entries by paths relative to a root written with "/"; the disk and the
// engine spell them with kPathDelim.
std::string Native(std::string s) {
  std::replace(s.begin(), s.end(), '/', kPathDelim);
  return s;
}
std::string Slashed(std::string s) {
  std::replace(s.begin(), s.end(), kPathDelim, '/');
  return s;
}
// rel (written with "/") below root, in the system's spelling.
std::string Full(const std::string& root, const std::string& rel) {
  // With root "/t/src", "a/b" gives "/t/src/a/b" and an empty rel gives "/t/src" with no delimiter
  // at its end, so the root can be listed through the same call.
  return rel.empty() ? root : root + kPathDelim + Native(rel);
}

#ifdef _WIN32
// Windows has no links the harness can make and see under Wine, no permission bits (the
// read-only attribute stands for the owner write bit: 0444 or 0644) and keeps times to 100 ns.
const bool kLinks = zemlo::testing::SymlinksShown();
#else
constexpr bool kLinks = true;
#endif

// --- Snapshots --------------------------------------------------------------------------------

struct Node {
  char kind = 'f';            // 'f' file, 'd' folder, 'l' link, 'o' anything else
  std::uint64_t hash = 0;     // of the content (files) or the target (links)
  std::int64_t size = 0;      // files and links
  // Stays 0 for folders, whose own time moves whenever an entry inside them is made or removed;
  // comparing it would report harmless changes. Links on Windows keep 0 as well.
  std::int64_t mtime_ns = 0;  // files and links
  unsigned mode = 0;          // permission bits
  // Compares all fields, mode included. Checker::Unchanged relies on this to notice a changed
  // permission bit, while SameContent leaves the mode out on purpose.
  bool operator==(const Node&) const = default;
};
// Names as the file system tells them apart: on Windows a name in any letter case is the same
// file (a copy to "a.txt" lands in the "A.txt" that is there).
struct PathLess {
  // Where names ignore case, "A.txt" and "a.txt" are one key: a lookup succeeds with either
  // spelling, and assigning through the second keeps the spelling that was inserted first.
  bool operator()(const std::string& a, const std::string& b) const {
    if constexpr (kPathDelim == '/') {
      return a < b;
    } else {
      return LowerAscii(a) < LowerAscii(b);
    }
  }
};
using Snapshot = std::map<std::string, Node, PathLess>;
using PathSet = std::multiset<std::string, PathLess>;

// Mixes one byte at a time by xor and multiply, wrapping modulo 2^64. The loop variable is
// unsigned so that bytes above 127 are not sign-extended, which would make the result depend on
// the platform's char.
std::uint64_t Fnv(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A file that cannot be opened reads as an empty string instead of raising an error. Its Node
// still carries the size from the file system, so a file with content does not pass for an empty
// one.
std::string ReadAll(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  std::ostringstream ss;
  // Streaming an empty buffer sets the fail bit of ss, but str() still returns the empty string,
  // so empty files need no case of their own.
  ss << in.rdbuf();
  return ss.str();
}

#ifdef _WIN32
void Walk(const std::string& root, const std::string& rel, Snapshot& out) {
  const std::string dir = Full(root, rel);
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(Widen(dir + "\\*").c_str(), &fd);
  // Throws instead of returning an empty list: a folder silently taken as empty would later look
  // like lost files, or hide files that are there.
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + dir);
  do {
    const std::string name = Narrow(fd.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = Full(root, r);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!::GetFileAttributesExW(Widen(full).c_str(), GetFileExInfoStandard, &a))
      throw std::runtime_error("cannot stat " + full);
    Node n;
    const bool read_only = (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Has to come before the folder test. A link to a folder carries both attributes, and taking
    // it for a folder would walk through the link into its target.
    if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      n.kind = 'l';
      const std::string target = zemlo::testing::ReadSymlink(full);
      n.size = static_cast<std::int64_t>(target.size());
      // The target is hashed in the "/" spelling, so the two delimiter spellings of one target
      // count as the same link.
      n.hash = Fnv(Slashed(target));
      out[r] = n;
      continue;
    }
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      n.kind = 'd';
      out[r] = n;
      Walk(root, r, out);
      continue;
    }
    n.mode = read_only ? 0444 : 0644;
    // The size arrives as two 32-bit halves; the high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    n.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) |
                                       a.nFileSizeLow);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
        a.ftLastWriteTime.dwLowDateTime);
    // A FILETIME counts steps of 100 ns from 1601, and the constant is the number of steps up to
    // 1970. 10000000 steps past it give 10000000 * 100 = 1000000000 ns, one second of Unix time.
    n.mtime_ns = (ticks - 116444736000000000ll) * 100;
    n.kind = 'f';
    n.hash = Fnv(ReadAll(full));
    out[r] = n;
  }
}
#else
void Walk(const std::string& root, const std::string& rel, Snapshot& out) {
  const std::string dir = Full(root, rel);
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("cannot list " + dir);
  // The names are collected and the handle is closed before any recursion, so a deep tree holds
  // one directory handle open at a time rather than one per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = Full(root, r);
    struct stat st;
    // lstat describes a link itself. With stat, a link to "." or "..", which the generator makes,
    // would look like a folder and the walk would go round in it, and a dangling link would fail.
    if (::lstat(full.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + full);
    Node n;
    n.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      n.kind = 'd';
      out[r] = n;
      Walk(root, r, out);
      continue;
    }
    n.size = st.st_size;
    // The product is computed in 64 bits: 1700000000 seconds become 1.7e18 ns, below the limit of
    // about 9.2e18.
    n.mtime_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      n.kind = 'f';
      n.hash = Fnv(ReadAll(full));
    } else if (S_ISLNK(st.st_mode)) {
      n.kind = 'l';
      // readlink writes no terminating zero and cuts a target that does not fit, so the buffer has
      // one spare byte and is then cut to the returned length. A failed call leaves an empty
      // target.
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      ssize_t len = ::readlink(full.c_str(), target.data(), target.size());
      target.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
      n.hash = Fnv(target);
    } else {
      n.kind = 'o';
    }
    out[r] = n;
  }
}
#endif

// The root itself gets no entry; keys start at its children. A folder that cannot be listed or an
// entry that cannot be examined throws, so a returned snapshot is never a partial one.
Snapshot Take(const std::string& root) {
  Snapshot s;
  Walk(root, "", s);
  return s;
}

// The mode is left out because a copy of a 0444 file is expected to be 0644; Checker::Destination
// tests that separately. For two folders this comes down to the kind, as the other fields stay 0.
bool SameContent(const Node& a, const Node& b) {
  return a.kind == b.kind && a.hash == b.hash && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

std::string Lower(std::string s) { return LowerAscii(s); }
// A path as the engine's keys and file systems that fold letter case compare it (ASCII and
// Unicode letters).
std::string Key(const std::string& rel) { return FoldCase(rel); }

// The added "/" keeps a sibling whose name merely begins with the holding folder's name from
// counting as held.
bool UnderHolding(const std::string& rel) { return rel == kHold || rel.starts_with(kHold + "/"); }

// "a/b/c" gives "a/b"; a name without a slash gives the empty string, which stands for the root
// throughout the harness.
std::string ParentRel(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string BaseName(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string Describe(const Node& n) {
  std::ostringstream s;
  s << n.kind << " size " << n.size << " mtime " << n.mtime_ns << " mode " << std::oct << n.mode
    << std::dec << " hash " << std::hex << n.hash;
  return s.str();
}

// --- The generator ----------------------------------------------------------------------------

struct Spec {
  char kind = 'f';
  std::string content;  // files; link target for links
  // Whole seconds, with the rest in nsec, the split that a timespec uses.
  std::int64_t mtime = 0;
  long nsec = 0;
  bool read_only = false;
};
using TreeSpec = std::map<std::string, Spec>;

class Generator {
 public:
  Generator(std::uint64_t seed, std::string out_root, std::int64_t now)
      : rng_(seed), out_root_(std::move(out_root)), now_(now) {}

  // Both ends are included: Int(0, 99) has 100 outcomes, which lets the tables below read as
  // percentages.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // The vector must not be empty, or the range would run from 0 to -1. The result refers into
    // the vector, so it has to be copied before that vector grows, as AddOne does with its parent.
    return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

  std::string Content() {
    int size;
    // 8 in 100 files are empty, 62 have up to 300 bytes and 26 up to 80000. The last 4 ask for a
    // big file.
    const int r = Int(0, 99);
    if (r < 8) {
      size = 0;
    } else if (r < 70) {
      size = Int(1, 300);
    } else if (r < 96) {
      size = Int(300, 80000);
    } else if (!big_made_) {
      // One big file per generator, of 300000 to 3145728 bytes, bounds the disk work of a seed.
      // Later draws in this range fall to the branch below and get 300 to 5000 bytes.
      big_made_ = true;
      size = Int(300000, 3 << 20);
    } else {
      size = Int(300, 5000);
    }
    std::string s(static_cast<std::size_t>(size), '\0');
    // A single draw seeds a small generator for the bytes, so a file takes the same number of
    // draws whether it has one byte or a million.
    std::uint64_t x = rng_();
    for (char& c : s) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // The top five bits give 0 to 31, so the bytes run from 97 ('a') to 128 and go a little
      // beyond the letters.
      c = static_cast<char>('a' + (x >> 59));
    }
    return s;
  }

  // A time of a file: a fixed range, to the nanosecond.
  std::int64_t Time() { return 1700000000 + Int(0, 20000000); }

  std::string Name() {
    static const std::vector<std::string> kNames = {
        "alpha", "Beta",   "gamma.txt", "Delta.dat",  "notes.md", "img_01.jpg", "x",
        "Y",     "readme", "data.bin",  "Report.pdf", "music",    "a b",        "z.tar.gz"};
    std::string n = Pick(kNames);
    // The counter makes the result unique within a seed, for example "alpha_1" and later
    // "alpha_7", so two calls of AddOne cannot collide by chance. Meant collisions are built from
    // one name.
    return n + "_" + std::to_string(++counter_);
  }

  bool Taken(const TreeSpec& t, const std::string& rel) const { return t.count(rel) > 0; }

  void Dir(TreeSpec& t, const std::string& rel) { t[rel] = Spec{'d', "", 0, 0, false}; }
  void File(TreeSpec& t, const std::string& rel, std::string content, std::int64_t mtime,
            long nsec) {
    t[rel] = Spec{'f', std::move(content), mtime, nsec, Chance(0.06)};
  }
  void Link(TreeSpec& t, const std::string& rel, std::string target) {
    // Both draws happen before the test of kLinks, so a system without links takes as many draws
    // here as one with them and the rest of the stream stays in step.
    const std::int64_t mtime = Time();
    const long nsec = Int(0, 999999999);
    if (kLinks) t[rel] = Spec{'l', std::move(target), mtime, nsec, false};
  }

  static std::string In(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
  }

  // Changes ASCII letters alone: "Beta_2" becomes "bETA_2". The names in Name() all contain a
  // letter, so the result differs from its input.
  std::string SwapCase(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 32);
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
      }
    }
    return s;
  }

  void Build() {
    const int items = Int(12, 40);
    for (int k = 0; k < items; ++k) AddOne();
    // The outside tree that links point to.
    out_["outside.txt"] = Spec{'f', "outside", 1600000000, 0, false};
    out_["odir"] = Spec{'d', "", 0, 0, false};
    out_["odir/inner.txt"] = Spec{'f', "inner", 1600000000, 0, false};
    if (Chance(0.5)) {
      // A holding folder with held files whose days have passed and fresh ones.
      Dir(dst_, kHold);
      Dir(dst_, kHold + "/sub");
      // 40 and 30 days lie beyond the longest DelayDays that RunSeed draws, 10. The fresh files
      // below are an hour and a minute old, within the one day for which Checker::Destination
      // forbids removal.
      dst_[kHold + "/old_held.txt"] = Spec{'f', "old", now_ - 40 * kDay, 0, false};
      dst_[kHold + "/sub/old2.dat"] = Spec{'f', "old2", now_ - 30 * kDay, 0, Chance(0.3)};
      dst_[kHold + "/fresh_held.txt"] = Spec{'f', "fresh", now_ - 3600, 0, false};
      dst_[kHold + "/sub/fresh2.txt"] = Spec{'f', "fresh2", now_ - 60, 0, false};
      // An earlier held version of a file the run may hold again.
      std::vector<std::string> right_only;
      // Files that the source lacks under that exact name are the candidates for a purge, and with
      // DelayDeletions for a hold.
      for (const auto& [rel, s] : dst_)
        if (s.kind == 'f' && !UnderHolding(rel) && !src_.count(rel)) right_only.push_back(rel);
      if (!right_only.empty()) {
        const std::string& rel = Pick(right_only);
        std::string parent = kHold;
        // Adds each parent folder below the holding folder: for "a/b/c.txt" the slashes at 1 and 3
        // yield "a" and "a/b". Without them Materialise could not create the file.
        for (std::size_t pos = 0; (pos = rel.find('/', pos)) != std::string::npos; ++pos)
          Dir(dst_, kHold + "/" + rel.substr(0, pos));
        // Sits at the very path that holding rel would use, with other content, so the run meets a
        // place that is already taken.
        dst_[parent + "/" + rel] = Spec{'f', "held-before", now_ - 7200, 0, false};
      }
    }
    // The parent comes from common_, whose folders exist on the destination too, so the leftover
    // always has a folder to live in.
    if (Chance(0.2)) dst_[In(Pick(common_), kStaleTemp)] = Spec{'f', "partial", Time(), 0, false};
  }

  // Adds one case to the plans. The parent is a folder that both sides have, so rel can be placed
  // on either; cases that belong to one side pick from src_dirs_ or dst_dirs_ instead, which also
  // contain the one-sided folders.
  void AddOne() {
    const int r = Int(0, 99);
    const std::string parent = Pick(common_);
    const std::string name = Name();
    const std::string rel = In(parent, name);
    const std::int64_t t = Time();
    const long ns = Int(0, 999999999);
    // The bounds are cumulative, so the share of a case is the difference to the bound before it:
    // 22 in 100 for this one, 36 - 22 = 14 for the next. A new case has to take its share from a
    // neighbour.
    if (r < 22) {  // the same on both sides
      std::string c = Content();
      File(src_, rel, c, t, ns);
      File(dst_, rel, c, t, ns);
    } else if (r < 36) {  // source only, anywhere in the source
      File(src_, In(Pick(src_dirs_), name), Content(), t, ns);
    } else if (r < 46) {  // destination only
      File(dst_, In(Pick(dst_dirs_), name), Content(), t, ns);
    } else if (r < 54) {  // newer on the source
      File(src_, rel, Content(), t + 3600, ns);
      File(dst_, rel, Content(), t, ns);
    } else if (r < 60) {  // older on the source
      File(src_, rel, Content(), t, ns);
      File(dst_, rel, Content(), t + 7200, ns);
    } else if (r < 63) {  // same size and time, other content
      std::string c = Content();
      std::string d = c;
      // One changed byte keeps the size. A first byte 'q' turns into 'r' and any other into 'q',
      // so the contents really differ; empty content has no byte to change and stays equal on both
      // sides.
      if (!d.empty()) d[0] = d[0] == 'q' ? 'r' : 'q';
      File(src_, rel, c, t, ns);
      File(dst_, rel, d, t, ns);
    } else if (r < 66) {  // same content, later on the source
      std::string c = Content();
      File(src_, rel, c, t + 10, ns);
      File(dst_, rel, c, t, ns);
    } else if (r < 74) {  // a folder on both sides
      Dir(src_, rel);
      Dir(dst_, rel);
      // Joins all three lists, which keeps common_ a subset of the other two. A folder of one side
      // must stay out of common_, or later cases would plan files whose parent is missing on the
      // other side.
      common_.push_back(rel);
      src_dirs_.push_back(rel);
      dst_dirs_.push_back(rel);
    } else if (r < 79) {  // a source-only folder, maybe empty
      const std::string where = In(Pick(src_dirs_), name);
      Dir(src_, where);
      src_dirs_.push_back(where);
    } else if (r < 82) {  // a destination-only folder
      const std::string where = In(Pick(dst_dirs_), name);
      Dir(dst_, where);
      dst_dirs_.push_back(where);
      // The other 40 percent start without a file, though later cases may still place entries
      // there.
      if (Chance(0.6)) File(dst_, In(where, Name()), Content(), t, ns);
    } else if (r < 84) {  // a file on the source, a folder of that name on the destination
      File(src_, rel, Content(), t, ns);
      Dir(dst_, rel);
      File(dst_, In(rel, Name()), Content(), t, ns);
    } else if (r < 86) {  // a folder on the source, a file of that name on the destination
      // This folder enters none of the lists: on the destination its path is a file, and nothing
      // can be created below a file.
      Dir(src_, rel);
      File(src_, In(rel, Name()), Content(), t, ns);
      File(dst_, rel, Content(), t, ns);
    } else if (r < 88) {  // names that differ only in letter case, across the sides
      std::string c = Content();
      // The content is equal on both sides, and in about half of the cases the times are too, so
      // the letter case can be the sole difference.
      File(src_, rel, c, t + (Chance(0.5) ? 3600 : 0), ns);
      File(dst_, In(parent, SwapCase(name)), c, t, ns);
    } else if (r < 90) {  // names that differ only in letter case, in one folder
      File(src_, rel, Content(), t, ns);
      // (One of them on Windows, where a folder holds a name once whatever its case.)
      std::string c = Content();
      // The content was drawn above, outside this test, so the stream advances equally on systems
      // that skip the second file.
      if (kPathDelim == '/') File(src_, In(parent, SwapCase(name)), std::move(c), t + 20, ns);
    } else if (r < 95) {  // links inside and outside the trees, and dangling ones
      TreeSpec& side = Chance(0.7) ? src_ : dst_;
      // Covers a file and a folder outside both trees, a target that does not exist, and the
      // link's own folder, which would loop for anyone who follows it.
      std::vector<std::string> targets = {Full(out_root_, "outside.txt"), Full(out_root_, "odir"),
                                          "missing-target", "."};
      // Left out at the root, where ".." would lead out of the tree to the folder that holds both
      // sides and the log.
      if (!parent.empty()) targets.push_back("..");
      Link(side, rel, Pick(targets));
      // Gives both sides a link of one name, with a target drawn anew that may or may not be the
      // same.
      if (&side == &src_ && Chance(0.3)) Link(dst_, rel, Pick(targets));
    } else {  // excluded names
      if (Chance(0.5)) {
        // Fixed names without a counter, as the Exclude texts in RunSeed have to match them; a
        // second draw in the same folder replaces the first. Unless the chosen Exclude names them,
        // they are ordinary entries.
        File(src_, In(Pick(src_dirs_), "skip.me"), Content(), t, ns);
        if (Chance(0.5)) File(dst_, In(parent, "SKIP.me"), Content(), t, ns);
      } else {
        const std::string where = In(Pick(src_dirs_), "Cache");
        Dir(src_, where);
        File(src_, In(where, Name()), Content(), t, ns);
      }
    }
  }

  // Case twins: names one folder holds twice where letter case tells names apart and once where
  // it does not ("Report.txt" and "report.txt", "\xC3\x84.txt" and "\xC3\xA4.txt", folders "Docs"
  // and "docs" with files of one name and other contents), some with one of them (or a third
  // spelling) on the destination already, and a name spelled in other non-ASCII letters on each
  // side. Drawn from rng, so that the rest of the seed stays what it was.
  void AddTwins(std::mt19937_64& rng) {
    std::swap(rng_, rng);
    const int groups = Int(1, 3);
    for (int g = 0; g < groups; ++g) AddTwin();
    std::swap(rng_, rng);
  }

  // Drops what a destination that folds letter case could not hold: each entry whose folded path
  // an earlier one (in path order) has, with everything below it.
  static void KeepOneSpelling(TreeSpec& t) {
    std::set<std::string> seen;
    std::vector<std::string> dropped;
    for (auto it = t.begin(); it != t.end();) {
      const std::string& rel = it->first;
      bool below = false;
      for (const std::string& d : dropped)
        if (rel.starts_with(d + "/")) below = true;
      if (below || !seen.insert(Key(rel)).second) {
        if (!below && it->second.kind == 'd') dropped.push_back(rel);
        it = t.erase(it);
      } else {
        ++it;
      }
    }
  }

  TreeSpec src_, dst_, out_;

 private:
  void AddTwin() {
    // Capital and small spellings of one name.
    static const std::vector<std::pair<std::string, std::string>> kSpellings = {
        {"Report", "report"},
        {"\xC3\x84", "\xC3\xA4"},          // A and a with diaeresis
        {"\xC3\x96l", "\xC3\xB6l"},        // O and o with diaeresis
        {"\xCE\xA3igma", "\xCF\x83igma"},  // Greek capital and small sigma
        {"\xD0\x94\xD0\xB0\xD1\x82\xD0\xB0", "\xD0\xB4\xD0\xB0\xD1\x82\xD0\xB0"},  // Cyrillic
    };
    const auto& [cap, small] = Pick(kSpellings);
    const std::string parent = Pick(common_);
    const std::string suffix = "_t" + std::to_string(++counter_);
    const std::int64_t t = Time();
    const long ns = Int(0, 999999999);
    const int r = Int(0, 99);
    if (r < 45) {  // two files
      const std::string a = In(parent, cap + suffix + ".txt");
      const std::string b = In(parent, small + suffix + ".txt");
      const std::string ca = Content();
      File(src_, a, ca, t, ns);
      File(src_, b, Content(), t + (Chance(0.5) ? 3600 : 0), ns);
      switch (Int(0, 3)) {
        case 1:  // the destination holds the first, as it was copied before, or older
          File(dst_, a, Chance(0.5) ? ca : Content(), Chance(0.5) ? t : t - 7200, ns);
          break;
        case 2:  // the destination holds the second
          File(dst_, b, Content(), t - 7200, ns);
          break;
        case 3:  // a third spelling
          File(dst_, In(parent, SwapCase(cap + suffix + ".txt")), Content(), t - 7200, ns);
          break;
        default:
          break;
      }
    } else if (r < 75) {  // two folders holding a file of one name
      const std::string a = In(parent, cap + suffix);
      const std::string b = In(parent, small + suffix);
      Dir(src_, a);
      Dir(src_, b);
      File(src_, In(a, "one.txt"), Content(), t, ns);
      File(src_, In(b, "one.txt"), Content(), t + 60, ns);
      if (Chance(0.5)) File(src_, In(b, "two.txt"), Content(), t, ns);
      if (Chance(0.3)) {  // the destination holds the second folder
        Dir(dst_, b);
        File(dst_, In(b, "one.txt"), Content(), t - 7200, ns);
      }
    } else if (r < 88) {  // a file and a folder whose names differ only in case
      File(src_, In(parent, cap + suffix), Content(), t, ns);
      Dir(src_, In(parent, small + suffix));
      File(src_, In(In(parent, small + suffix), "inner.txt"), Content(), t, ns);
    } else {  // one name, spelled in capitals on the source and small letters on the destination
      const std::string c = Content();
      File(src_, In(parent, cap + suffix + ".dat"), c, t + (Chance(0.5) ? 3600 : 0), ns);
      File(dst_, In(parent, small + suffix + ".dat"), c, t, ns);
    }
  }

  std::mt19937_64 rng_;
  std::string out_root_;
  std::int64_t now_;
  // The empty string is the root, so Pick has something to choose from at the first item.
  std::vector<std::string> common_{""}, src_dirs_{""}, dst_dirs_{""};
  int counter_ = 0;
  bool big_made_ = false;
};

#ifdef _WIN32
void Materialise(const std::string& root, const TreeSpec& t) {
  const auto p = [](const std::string& utf8) { return stdfs::path(Widen(utf8)); };
  stdfs::create_directories(p(root));
  // Folders first (sorted, so parents before children), then files and links, then the times
  // and attributes that writing inside a folder would change.
  for (const auto& [rel, s] : t)
    if (s.kind == 'd') stdfs::create_directories(p(Full(root, rel)));
  for (const auto& [rel, s] : t) {
    const std::string full = Full(root, rel);
    if (s.kind == 'f') {
      // The unnamed stream is closed at the end of this statement. A later flush would move the
      // modification time that the next line sets.
      std::ofstream(p(full), std::ios::binary) << s.content;
      zemlo::testing::SetMtime(full, s.mtime, s.nsec);
      if (s.read_only) zemlo::testing::SetReadOnly(full);
    } else if (s.kind == 'l') {
      if (!zemlo::testing::MakeSymlink(s.content, full))
        throw std::runtime_error("cannot make link " + full);
    }
  }
}
#else
void Materialise(const std::string& root, const TreeSpec& t) {
  stdfs::create_directories(root);
  // Folders first (sorted, so parents before children), then files and links, then the times
  // and modes that writing inside a folder would change.
  for (const auto& [rel, s] : t)
    if (s.kind == 'd') stdfs::create_directories(Full(root, rel));
  for (const auto& [rel, s] : t) {
    const std::string full = Full(root, rel);
    struct timespec times[2] = {{s.mtime, s.nsec}, {s.mtime, s.nsec}};
    if (s.kind == 'f') {
      // The unnamed stream is flushed and closed at the end of this statement, before the mode and
      // time are set. Writing has to come first: a 0444 file would refuse to be opened for it by
      // an ordinary user.
      std::ofstream(full, std::ios::binary) << s.content;
      if (s.read_only) ::chmod(full.c_str(), 0444);
      ::utimensat(AT_FDCWD, full.c_str(), times, 0);
    } else if (s.kind == 'l') {
      // The target is stored as text and need not exist. The time call after it needs
      // AT_SYMLINK_NOFOLLOW, or it would set the time of the target and fail for a dangling link.
      if (::symlink(s.content.c_str(), full.c_str()) != 0)
        throw std::runtime_error("cannot make link " + full);
      ::utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
}
#endif

// --- The fault schedule -----------------------------------------------------------------------

struct Fault {
  int call_no = 0;
  Op op = Op::kList;
  std::string path;
  int error = 0;
  bool partial = false;
  bool after_scan = false;  // made after the scans had ended (a listing of the copy phase)
};

// Spreads a change of one input bit over the whole result, so neighbouring seeds lead to unrelated
// choices. The steps can be inverted, so different inputs stay different. Zero maps to zero, which
// is why RunSeed passes seed + 1.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// The errors an operation meets on a real disk.
const std::vector<int>& ErrorsOf(Op op) {
  static const std::map<Op, std::vector<int>> kErrors = {
      {Op::kList, {EACCES, EIO, ENOENT}},
      {Op::kOpenRead, {EACCES, EIO, ENOENT}},
      {Op::kRead, {EIO}},
      {Op::kCreateFolders, {EACCES, ENOSPC, EROFS}},
      {Op::kRemoveFolder, {EACCES, EBUSY, ENOTEMPTY}},
      {Op::kDelete, {EACCES, EPERM, EBUSY}},
      {Op::kMove, {EXDEV, EACCES, ENOSPC}},
      {Op::kCopy, {EIO, ENOSPC, EACCES, ENOENT}},
      {Op::kClearReadOnly, {EPERM}},
      {Op::kSetTime, {EPERM, EROFS}},
      {Op::kOpenWrite, {ENOSPC, EACCES}},
      {Op::kLookup, {EACCES, EIO}},
      {Op::kIsReadOnly, {EIO}},
      {Op::kFolderExists, {EIO}},
      {Op::kFolderIdentity, {EIO, EACCES}},
      {Op::kFlush, {EIO}},
      {Op::kLink, {EACCES, EIO, ENOSPC, EMLINK}},
  };
  return kErrors.at(op);
}

// Decides every call of one run: the same seed, operation, path and occurrence give the same
// answer, whatever order the threads make their calls in.
class Schedule {
 public:
  Schedule(std::uint64_t seed, double rate, int stop_at)
      : seed_(seed), rate_(rate), stop_at_(stop_at) {}

  std::optional<FaultFileSystem::CallFault> Decide(Op op, const std::string& path, int call_no,
                                                   TSyncRun* run) {
    if (call_no == stop_at_ && run) {
      run->RequestStop();
      stopped_.store(true);
    }
    if (rate_ <= 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    const int occurrence = ++seen_[{op, path}];
    const std::uint64_t h = Mix(seed_ ^ Mix(Fnv(path) + static_cast<std::uint64_t>(op) * 977 +
                                            static_cast<std::uint64_t>(occurrence) * 131));
    double rate = rate_;
    if (op == Op::kFolderExists) rate *= 0.2;
    if (static_cast<double>(h % 1000000) / 1e6 >= rate) return std::nullopt;
    const std::vector<int>& errors = ErrorsOf(op);
    FaultFileSystem::CallFault f;
    f.error = errors[(h >> 20) % errors.size()];
    f.partial = (op == Op::kCopy || op == Op::kList) && ((h >> 40) & 1) && f.error != ENOENT;
    if (op == Op::kCopy && f.partial && ((h >> 41) & 1)) f.error = ENOSPC;
    faults_.push_back({call_no, op, path, f.error, f.partial, scanned_.load()});
    return f;
  }

  std::vector<Fault> Faults() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Fault> out = faults_;
    std::sort(out.begin(), out.end(),
              [](const Fault& a, const Fault& b) { return a.call_no < b.call_no; });
    return out;
  }
  bool Stopped() const { return stopped_.load(); }
  // The run logged the end of its scans.
  void MarkScanned() { scanned_.store(true); }
  int StopAt() const { return stop_at_; }
  double Rate() const { return rate_; }

 private:
  std::uint64_t seed_;
  double rate_;
  int stop_at_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> scanned_{false};
  // Guards seen_ and faults_. The seed, the rate and the stop number do not change after
  // construction and are read without it.
  std::mutex mu_;
  std::map<std::pair<Op, std::string>, int> seen_;
  std::vector<Fault> faults_;
};

// --- One run ----------------------------------------------------------------------------------

struct RunLog {
  // Plain copies of what a run reported, with the folder names in "/" spelling, so that the checks
  // can use them after the TSyncThread is gone.
  std::vector<std::string> lines;
  TSyncSummary summary;
  std::vector<std::string> unlisted_src, unlisted_dst;
  // Counts the calls of OnFinished; RunSeed demands exactly one from the first run, so both none
  // and two are violations.
  int finished = 0;
};

// Runs options to the end through the front door, its events handled on the run's thread as it
// raises them. on_line (may be empty) sees each line as the run logs it, on the run's thread;
// slot (may be null) holds the run while it runs, for a stop from the file system's calls.
RunLog Execute(const TSyncOptions& options, FileSystem* fs, bool answer,
               std::atomic<TSyncRun*>* slot,
               const std::function<void(const std::string&)>& on_line = {}) {
  RunLog log;
  testing::RunRecorder rec;
  rec.takes_rows = false;
  rec.answer = answer;
  rec.on_log = on_line;
  InlineInvoker invoker;
  TSyncRun run(options, &rec, &invoker, fs);
  if (slot) slot->store(&run);
  if (run.Start()) run.Wait();
  if (slot) slot->store(nullptr);
  log.lines = std::move(rec.log);
  log.finished = rec.finished;
  log.summary = rec.summary;
  const TComparison comparison = run.TakeComparison();
  if (log.finished > 0 && comparison.Data()) {
    for (const std::string& rel : comparison.Data()->unlisted_source)
      log.unlisted_src.push_back(Slashed(rel));
    for (const std::string& rel : comparison.Data()->unlisted_dest)
      log.unlisted_dst.push_back(Slashed(rel));
  }
  return log;
}

// The paths (relative to root) that log lines starting with prefix name; for "A ==> B" lines,
// the part after the arrow.
PathSet Logged(const RunLog& log, const std::string& prefix, const std::string& root) {
  // Duplicates are kept, so a path logged twice counts twice when Destination compares sizes with
  // the summary.
  PathSet out;
  for (const std::string& line : log.lines) {
    if (!line.starts_with(prefix)) continue;
    std::string path = line.substr(prefix.size());
    const std::size_t arrow = path.find(" ==> ");
    // The arrow text is five characters long. With root "/t/dst", the rest "/t/src/a ==> /t/dst/a"
    // becomes "/t/dst/a" and is entered as "a".
    if (arrow != std::string::npos) path = path.substr(arrow + 5);
    // Paths outside root are dropped without a word. For a counted line this then shows as a
    // mismatch between the summary and the log.
    if (path.starts_with(root + kPathDelim)) out.insert(Slashed(path.substr(root.size() + 1)));
  }
  return out;
}

bool AtOrBelowAnyKey(const std::string& rel, const std::set<std::string>& folders) {
  std::vector<std::string> v;
  for (const std::string& f : folders) v.push_back(Native(f));
  return IsAtOrBelow(Native(rel), v);
}

// The flag is needed because the root itself and a path outside both give an empty string. The
// delimiter in the test keeps "/t/src2" from counting as being under "/t/src".
std::string RelUnder(const std::string& full, const std::string& root, bool* under) {
  *under = full == root || full.starts_with(root + kPathDelim);
  if (!*under) return "";
  return full == root ? "" : Slashed(full.substr(root.size() + 1));
}

// --- The checks -------------------------------------------------------------------------------

class Checker {
 public:
  // folds: the destination takes names that differ only in letter case for one; blind: and the
  // run has no way to find that out (its rules say otherwise, its probe finds nothing), so that
  // it learns of a name taken in other letters only when a copy meets it.
  Checker(const TSyncOptions& o, std::string src, std::string dst, std::int64_t now,
          std::vector<std::string>* violations, bool folds = false, bool blind = false)
      : o_(o),
        src_(std::move(src)),
        dst_(std::move(dst)),
        now_(now),
        v_(violations),
        folds_(folds),
        blind_(blind) {
    for (const std::string& piece : Split(o.Exclude)) excluded_.insert(Lower(piece));
  }

  // Records and goes on, so one run shows all its broken rules; a single event may produce several
  // texts.
  void Fail(const std::string& what) { v_->push_back(what); }

  // The entry of s at rel: the one spelled so or, where the destination folds letter case, one
  // whose path folds alike.
  const Node* Find(const Snapshot& s, const std::string& rel) const {
    auto it = s.find(rel);
    if (it != s.end()) return &it->second;
    if (!folds_) return nullptr;
    const std::string key = Key(rel);
    for (const auto& [r, n] : s)
      if (Key(r) == key) return &n;
    return nullptr;
  }
  bool Has(const PathSet& paths, const std::string& rel) const {
    if (paths.count(rel)) return true;
    if (!folds_) return false;
    const std::string key = Key(rel);
    for (const std::string& p : paths)
      if (Key(p) == key) return true;
    return false;
  }

  // The source entries (relative paths) that a run's lines say were not copied because the
  // destination holds their names in other letters: twins it does not tell apart, or a name
  // another entry holds in other letters.
  std::set<std::string> RefusedForCase(const RunLog& log) const {
    std::set<std::string> out;
    const std::string prefix = "Error -- Copy failed: ";
    for (const std::string& line : log.lines) {
      if (!IsRefusal(line)) continue;
      const std::string path = line.substr(prefix.size(), line.find(" ==> ") - prefix.size());
      if (path.starts_with(src_ + kPathDelim)) out.insert(Slashed(path.substr(src_.size() + 1)));
    }
    return out;
  }
  // A source entry other than rel whose path folds like rel's and whose content n holds.
  const Node* TwinWithContent(const Snapshot& src, const std::string& rel, const Node& n) const {
    const std::string key = Key(rel);
    for (const auto& [r, sn] : src)
      if (r != rel && Key(r) == key && SameContent(sn, n)) return &sn;
    return nullptr;
  }

  // Whether line refuses a copy because the destination holds its name in other letters: with
  // the engine's reason where the destination folds case, or (where the run cannot know that it
  // does) the system's reason for a name taken by an entry of another kind.
  bool IsRefusal(const std::string& line) const {
    if (!folds_ || !line.starts_with("Error -- Copy failed: ") ||
        line.find(" ==> ") == std::string::npos)
      return false;
    const std::size_t open = line.rfind(" (");
    if (open == std::string::npos) return false;
    if (line.find("letter case", open) != std::string::npos) return true;
    const std::string reason = line.substr(open + 2, line.size() - open - 3);
    return blind_ && (reason == ErrnoText(ENOTDIR) || reason == ErrnoText(EISDIR) ||
                      reason == ErrnoText(EEXIST));
  }
  int Refusals(const RunLog& log) const {
    return static_cast<int>(std::count_if(log.lines.begin(), log.lines.end(),
                                          [&](const std::string& l) { return IsRefusal(l); }));
  }

  // Tests each component, so whatever lies below an excluded folder is excluded too:
  // "music_3/Cache/x_9" is caught at "cache". For the last component slash is npos, and the
  // oversized length is cut by substr at the end of the string.
  bool Excluded(const std::string& rel) const {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = rel.find('/', start);
      if (excluded_.count(Lower(rel.substr(start, slash - start)))) return true;
      if (slash == std::string::npos) return false;
      start = slash + 1;
    }
  }

  void Unchanged(const char* side, const Snapshot& before, const Snapshot& after) {
    for (const auto& [rel, n] : before) {
      auto it = after.find(rel);
      if (it == after.end()) {
        Fail(std::string(side) + " lost " + rel);
      } else if (!(it->second == n)) {
        Fail(std::string(side) + " changed " + rel + ": " + Describe(n) + " -> " +
             Describe(it->second));
      }
    }
    for (const auto& [rel, n] : after)
      if (!before.count(rel)) Fail(std::string(side) + " gained " + rel);
  }

  // Without any, just names carrying this process's pid count, because a first run that was
  // stopped or hit errors may rightly leave the planted kStaleTemp in place. With any, no
  // temporary name may remain.
  void NoTemporaryFiles(const Snapshot& after, bool any) {
    const std::string ours = std::string(kTempPrefix) + std::to_string(::getpid()) + "-";
    for (const auto& [rel, n] : after) {
      const std::string name = BaseName(rel);
      if (any ? IsTemporaryName(name) : name.starts_with(ours))
        Fail("temporary file left behind: " + rel);
    }
  }

  // before with the renames of the destination that log names applied in their order (entries
  // renamed to the source's letter case, and one left under the temporary name of such a
  // rename): what each entry was, under the path it has now.
  Snapshot Renamed(const Snapshot& before, const RunLog& log) const {
    const std::string renamed = "Info -- Renamed (letter case): ";
    const std::string stays = "Warning -- The entry stays under a temporary name: ";
    Snapshot out = before;
    for (const std::string& line : log.lines) {
      std::string from, to;
      if (line.starts_with(renamed)) {
        const std::size_t arrow = line.find(" ==> ");
        if (arrow == std::string::npos) continue;
        from = line.substr(renamed.size(), arrow - renamed.size());
        to = line.substr(arrow + 5);
      } else if (line.starts_with(stays)) {
        to = line.substr(stays.size(), line.rfind(" (") - stays.size());
        from = to.substr(0, to.size() - std::string(".zemlo-rename").size());
      } else {
        continue;
      }
      bool under_from = false, under_to = false;
      from = RelUnder(from, dst_, &under_from);
      to = RelUnder(to, dst_, &under_to);
      if (!under_from || !under_to || from.empty()) continue;
      Snapshot next;
      for (const auto& [rel, n] : out) {
        if (rel == from) {
          next[to] = n;
        } else if (rel.starts_with(from + "/")) {
          next[to + rel.substr(from.size())] = n;
        } else {
          next[rel] = n;
        }
      }
      out = std::move(next);
    }
    return out;
  }

  // What one run did to the destination, checked against the log and the source.
  void Destination(const Snapshot& src0, const Snapshot& dst0_as_it_was, const Snapshot& dst1,
                   const RunLog& log, const std::set<std::string>& unlisted_src_truth) {
    const Snapshot dst0 = Renamed(dst0_as_it_was, log);
    const auto copied = Logged(log, "Info -- Copied: ", dst_);
    auto overwrote = Logged(log, "Info -- Overwrote (older on dest): ", dst_);
    PathSet all_copied = copied;
    all_copied.insert(overwrote.begin(), overwrote.end());
    const auto purged = Logged(log, "Info -- Purged: ", dst_);
    const auto held = Logged(log, "Info -- Held for delayed deletion: ", dst_);
    auto stray_copies =
        Logged(log, "Warning -- A copy of the file stays in the holding folder: ", dst_);
    const auto held_replaced = Logged(log, "Info -- Held the replaced version: ", dst_);
    // Holds of replaced versions whose copy did not take place and that could not be undone:
    // their path is the last part of the line.
    // A version renamed into the holding folder for a copy that then failed, and that could
    // not go back: its place is empty (the next run copies the file as new), and the version is
    // held. These are the original paths.
    std::set<std::string> stranded;
    // A file back at its place whose old time could not be given back nor could it be held
    // again: its content is what it was, its time the moment of holding (a warning says so).
    std::set<std::string> retimed;
    const std::string retimed_prefix =
        "Warning -- A file that was not replaced keeps the moment it was held as its time";
    for (const std::string& line : log.lines) {
      if (line.starts_with(retimed_prefix)) {
        const std::size_t at = line.find("): " + dst_ + kPathDelim);
        if (at != std::string::npos) retimed.insert(Slashed(line.substr(at + 3 + dst_.size() + 1)));
        continue;
      }
      const bool second_name =
          line.starts_with("Warning -- A second name of a file that was not replaced stays");
      const bool moved = line.starts_with("Warning -- The version that was to be replaced stays");
      if (!second_name && !moved) continue;
      const std::size_t at = line.find("): " + dst_ + kPathDelim);
      if (at == std::string::npos) continue;
      const std::string held_rel = Slashed(line.substr(at + 3 + dst_.size() + 1));
      stray_copies.insert(held_rel);
      if (moved && UnderHolding(held_rel) && held_rel.size() > kHold.size() + 1) {
        const std::string below = held_rel.substr(kHold.size() + 1);
        const std::string parent = ParentRel(below);
        const std::string original = OriginalOfHeldName(BaseName(below));
        stranded.insert(parent.empty() ? original : parent + "/" + original);
      }
    }
    const auto elapsed = Logged(log, "Info -- Delayed deletion elapsed, removed: ", dst_);
    const auto removed_dirs = Logged(log, "Info -- Removed directory: ", dst_);
    const auto removed_temps =
        Logged(log, "Info -- Removed a temporary file left by an interrupted run: ", dst_);
    const bool sync = o_.Mode == TSyncMode::Synchronize;
    std::set<std::string> unlisted = unlisted_src_truth;
    unlisted.insert(log.unlisted_src.begin(), log.unlisted_src.end());

    const TSyncSummary& s = log.summary;
    if (s.CopiedCount != static_cast<int>(all_copied.size()))
      Fail("CopiedCount " + std::to_string(s.CopiedCount) + " but " +
           std::to_string(all_copied.size()) + " copies logged");
    if (s.PurgedCount != static_cast<int>(purged.size()))
      Fail("PurgedCount " + std::to_string(s.PurgedCount) + " but " +
           std::to_string(purged.size()) + " purges logged");
    if (s.HeldCount != static_cast<int>(held.size()))
      Fail("HeldCount " + std::to_string(s.HeldCount) + " but " + std::to_string(held.size()) +
           " holds logged");
    if (s.HeldReplacedCount != static_cast<int>(held_replaced.size()))
      Fail("HeldReplacedCount " + std::to_string(s.HeldReplacedCount) + " but " +
           std::to_string(held_replaced.size()) + " holds of replaced versions logged");
    if (!(o_.HoldReplaced && o_.DelayDeletions) && !held_replaced.empty())
      Fail("a replaced version was held without HoldReplaced and DelayDeletions");
    if (s.HeldExpiredCount != static_cast<int>(elapsed.size()))
      Fail("HeldExpiredCount " + std::to_string(s.HeldExpiredCount) + " but " +
           std::to_string(elapsed.size()) + " logged");

    // Every logged copy is a complete copy of its source.
    for (const std::string& rel : all_copied) {
      const Node* d = Find(dst1, rel);
      auto sp = src0.find(rel);
      if (sp == src0.end()) {
        Fail("copy logged for a path the source does not have: " + rel);
      } else if (!d) {
        Fail("copy logged but nothing on the destination: " + rel);
      } else if (!SameContent(*d, sp->second)) {
        Fail("logged copy differs from its source: " + rel + ": " + Describe(sp->second) + " vs " +
             Describe(*d));
      }
    }

    // Everything on the destination now is what was there, a complete copy of the source, or a
    // held file that a logged hold explains.
    for (const auto& [rel, n] : dst1) {
      if (IsTemporaryName(BaseName(rel))) continue;
      auto was = dst0.find(rel);
      if (UnderHolding(rel)) {
        if (n.kind == 'd') continue;
        if (was != dst0.end() && SameContent(was->second, n)) continue;
        bool explained = stray_copies.count(rel) > 0;
        for (const PathSet* holds : {&held, &held_replaced}) {
          for (const std::string& q : *holds) {
            auto orig = dst0.find(q);
            if (orig != dst0.end() && orig->second.hash == n.hash &&
                ParentRel(rel) == ParentRel(kHold + "/" + q))
              explained = true;
          }
        }
        if (!explained) Fail("a file in the holding folder that no logged hold explains: " + rel);
        continue;
      }
      if (was != dst0.end() && was->second.kind == n.kind) {
        const Node& o = was->second;
        if (n.kind == 'd') continue;
        if (SameContent(o, n) && (o.mode | 0200) == (n.mode | 0200)) continue;
        if (retimed.count(rel) > 0 && o.hash == n.hash && o.size == n.size) continue;
      }
      if (n.kind == 'd') {
        const Node* sp = Find(src0, rel);
        if (!sync || !sp || sp->kind != 'd')
          Fail("a folder appeared that the source does not have: " + rel);
        continue;
      }
      // Its content is the complete copy of the source entry of its own spelling, and of no
      // other (twins never take each other's place). Where the run cannot know that the
      // destination folds letter case, a new file of a folder's twin may land in that folder
      // (the folder in its path resolved to its twin's): a file that was not there before may
      // hold the copy of a source entry whose path folds alike. It took the place of nothing.
      auto exact = src0.find(rel);
      const Node* sp = exact == src0.end() ? nullptr : &exact->second;
      // So may a file whose old version was renamed into the holding folder for a copy that then
      // found its name taken by such a twin (the version stays held, and a warning says so).
      if (blind_ && (was == dst0.end() || stranded.count(rel) > 0) && n.kind == 'f' &&
          !(sp && SameContent(*sp, n)))
        if (const Node* twin = TwinWithContent(src0, rel, n)) sp = twin;
      // Where the destination folds letter case, a file it held under other letters than any
      // source entry's is the pair of the source entry whose path folds alike: a logged copy of
      // that entry replaces it under the spelling the destination gives it (where the rename to
      // the source's spelling was not made or not kept). The copy must be of the entry the log
      // names, never of a twin it refused.
      if (folds_ && !sp && was != dst0.end() && n.kind == 'f') {
        const std::string key = Key(rel);
        for (const auto& [r, sn] : src0)
          if (Key(r) == key && all_copied.count(r) > 0 && SameContent(sn, n)) sp = &sn;
      }
      if (!Has(all_copied, rel)) Fail("changed with no copy in the log: " + rel);
      if (!sp || !SameContent(*sp, n)) {
        Fail("destination file is neither what it was nor a complete copy of its source: " + rel +
             " now " + Describe(n) + (sp ? " source " + Describe(*sp) : ""));
      } else if (n.kind == 'f' && n.mode != (sp->mode | 0200)) {
        Fail("copy has mode " + std::to_string(n.mode) + ": " + rel);
      }
    }

    // With HoldReplaced, no replaced file's old content is lost: it is in place or in the
    // holding folder (beside the held versions of its path), never neither.
    if (sync && o_.HoldReplaced && o_.DelayDeletions) {
      for (const auto& [rel, o] : dst0) {
        if (o.kind == 'd' || UnderHolding(rel) || IsTemporaryName(BaseName(rel))) continue;
        const Node* now = Find(dst1, rel);
        if (!now || now->kind == 'd' || now->hash == o.hash) continue;
        bool kept = false;
        for (const auto& [hrel, h] : dst1)
          if (h.kind != 'd' && h.hash == o.hash && UnderHolding(hrel) &&
              ParentRel(hrel) == ParentRel(kHold + "/" + rel))
            kept = true;
        if (!kept)
          Fail("a replaced file's old content is neither in place nor in the holding folder: " +
               rel);
      }
    }

    // Everything that went was purged, held, expired or a leftover, each logged and allowed.
    for (const auto& [rel, o] : dst0) {
      const Node* now = Find(dst1, rel);
      // (Where the destination folds letter case, one that stands under other letters now was
      // replaced by a copy of that spelling.)
      if (now && now->kind == o.kind) continue;
      if (UnderHolding(rel)) {
        if (o.kind == 'd') continue;
        if (!elapsed.count(rel)) Fail("held file went without a log line: " + rel);
        if (o.mtime_ns / 1000000000 > now_ - kDay)
          Fail("a held file whose days had not passed was removed: " + rel);
        continue;
      }
      if (IsTemporaryName(BaseName(rel))) {
        if (!removed_temps.count(rel)) Fail("leftover removed without a log line: " + rel);
        continue;
      }
      if (o.kind != 'd' && stranded.count(rel) > 0) {
        bool kept = false;
        for (const auto& [hrel, h] : dst1)
          if (h.kind != 'd' && h.hash == o.hash && UnderHolding(hrel) &&
              ParentRel(hrel) == ParentRel(kHold + "/" + rel))
            kept = true;
        if (!kept) Fail("a version that stays in the holding folder is not there: " + rel);
        continue;
      }
      const bool may_purge = sync && o_.Purge;
      if (!may_purge) Fail("removed although nothing may be purged: " + rel);
      if (Excluded(rel)) Fail("an excluded item was removed: " + rel);
      if (AtOrBelowAnyKey(rel, unlisted))
        Fail("removed below a source folder that was not fully listed: " + rel);
      auto sp = src0.find(rel);
      if (o.kind == 'd') {
        if (!removed_dirs.count(rel)) Fail("folder removed without a log line: " + rel);
        if (sp != src0.end() && sp->second.kind == 'd')
          Fail("folder removed that the source has: " + rel);
        continue;
      }
      if (sp != src0.end() && sp->second.kind != 'd')
        Fail("file removed that the source has: " + rel);
      if (o_.DelayDeletions) {
        if (!held.count(rel)) Fail("gone without a logged hold: " + rel);
        bool kept = false;
        for (const auto& [hrel, h] : dst1)
          if (h.kind != 'd' && h.hash == o.hash && UnderHolding(hrel) &&
              ParentRel(hrel) == ParentRel(kHold + "/" + rel))
            kept = true;
        if (!kept) Fail("held file is not in the holding folder: " + rel);
      } else if (!purged.count(rel)) {
        Fail("gone without a logged purge: " + rel);
      }
    }
  }

  // After the fault-free run (whose log is log): nothing is left that the options would still
  // change. Where the destination folds letter case, a source entry whose name it holds in other
  // letters for another entry (a twin, or a name its rules did not say it folds) may instead be
  // refused with a line of log, and so is everything below a refused folder.
  void Settled(const Snapshot& src, const Snapshot& dst, const RunLog& log) {
    auto wanted = [&](const Snapshot& s) {
      std::map<std::string, std::vector<std::string>> by_key;
      for (const auto& [rel, n] : s) {
        if (UnderHolding(rel) || Excluded(rel) || IsTemporaryName(BaseName(rel))) continue;
        if (n.kind == 'o') continue;
        by_key[Key(rel)].push_back(rel);
      }
      return by_key;
    };
    const auto left = wanted(src);
    const auto right = wanted(dst);
    const std::set<std::string> refused = RefusedForCase(log);
    auto is_refused = [&](const std::string& rel) {
      for (const std::string& r : refused)
        if (rel == r || rel.starts_with(r + "/")) return true;
      return false;
    };
    std::set<std::string> blocked;  // source folders whose place is taken by a destination file
    auto check_pair = [&](const std::string& l, const std::string& rr) {
      const Node& ln = src.at(l);
      if (rr.empty()) {
        if (ln.kind != 'd' || o_.CopyEmptyDirs) Fail("missing on the destination: " + l);
        return;
      }
      const Node& rn = dst.at(rr);
      if ((ln.kind == 'd') != (rn.kind == 'd')) {
        if (o_.Purge && l == rr) Fail("a folder and a file of one name remain: " + l);
        if (ln.kind == 'd') blocked.insert(Key(l));
        return;
      }
      if (ln.kind == 'd') return;
      if (SameContent(ln, rn)) return;
      // (Where the run cannot know that the destination folds, the copy of a twin.)
      if (blind_ && TwinWithContent(src, rr, rn)) return;
      if (!LeftAlone(ln, rn))
        Fail("not synchronized: " + l + " source " + Describe(ln) + " destination " + Describe(rn));
    };
    for (const auto& [key, spellings] : left) {
      if (AtOrBelowAnyKey(key, blocked) && !blocked.empty()) continue;
      auto r = right.find(key);
      std::vector<std::string> rs = r == right.end() ? std::vector<std::string>{} : r->second;
      const std::vector<std::string>& ls = spellings;
      if (folds_) {
        // One destination entry at most. The source entry of its spelling is its partner; where
        // there is none, one other may be (the comparison paired them); every other source
        // entry is refused with its line, or lies below one that is.
        const std::string rr = rs.empty() ? std::string() : rs.front();
        bool partnered = !rr.empty() && std::find(ls.begin(), ls.end(), rr) != ls.end();
        for (const std::string& l : ls) {
          if (l == rr) {
            check_pair(l, rr);
          } else if (is_refused(l)) {
            continue;
          } else if (rr.empty()) {
            check_pair(l, "");
          } else if (!partnered) {
            partnered = true;
            check_pair(l, rr);
          } else if (blind_ && (src.at(l).kind == 'd' || SameContent(src.at(l), dst.at(rr)))) {
            // A folder whose twin took its name, or a file that went into that twin's folder.
            continue;
          } else if (!o_.Purge && (src.at(l).kind == 'd') != (dst.at(rr).kind == 'd')) {
            // A file where the source has a folder, or the reverse: left alone without Purge.
            continue;
          } else {
            Fail("neither copied nor refused in a line: " + l + " (the destination holds " + rr +
                 ")");
          }
        }
        continue;
      }
      // Pairs: equal spellings first, then the rest in order.
      std::vector<std::pair<std::string, std::string>> pairs;
      std::vector<bool> taken(rs.size(), false);
      std::vector<std::string> rest;
      for (const std::string& l : ls) {
        auto it = std::find(rs.begin(), rs.end(), l);
        if (it != rs.end()) {
          taken[static_cast<std::size_t>(it - rs.begin())] = true;
          pairs.push_back({l, *it});
        } else {
          rest.push_back(l);
        }
      }
      std::size_t next = 0;
      for (const std::string& l : rest) {
        while (next < rs.size() && taken[next]) ++next;
        if (next < rs.size()) {
          taken[next] = true;
          pairs.push_back({l, rs[next]});
        } else {
          pairs.push_back({l, ""});
        }
      }
      for (const auto& [l, rr] : pairs) check_pair(l, rr);
    }
    // A destination entry whose name differs from a source entry's only in letter case is that
    // entry's partner, not a right-only one: a copy goes to the source's spelling and leaves the
    // partner beside it (a later run purges the partner once the two spellings pair up).
    if (o_.Purge) {
      for (const auto& [key, spellings] : right)
        if (!left.count(key)) Fail("right-only entry survived a purge: " + spellings.front());
    }
    // Every refusal names a source entry whose name (or a folder's above it) the destination
    // holds in other letters.
    for (const std::string& l : refused) {
      if (!src.count(l)) Fail("refused a name the source does not have: " + l);
      bool held_otherwise = false;
      for (std::string p = l; !p.empty() && !held_otherwise; p = ParentRel(p))
        held_otherwise = Find(dst, p) && !dst.count(p);
      // (Where the run cannot know that the destination folds, the holder may be the copy of a
      // twin that went into this entry's folder.)
      if (!held_otherwise && !blind_)
        Fail("refused a name the destination does not hold otherwise: " + l);
    }
  }

  // Cuts at ";", trims, and drops blank pieces: " SKIP.ME ;; cache" gives "SKIP.ME" and "cache".
  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, ';')) {
      piece = TrimText(piece);
      if (!piece.empty()) out.push_back(piece);
    }
    return out;
  }

 private:
  // True when the comparison rules leave this pair alone.
  bool LeftAlone(const Node& l, const Node& r) const {
    // The order is the precedence: CompareMD5 wins over IgnoreDate, and the times count when
    // neither is set. Files of equal size and time but different content are therefore left alone
    // unless CompareMD5 is on.
    if (o_.CompareMD5) return l.size == r.size && l.hash == r.hash;
    if (o_.IgnoreDate) return l.size == r.size;
    // Times are compared in packed form, from whole seconds, so a difference in nanoseconds alone
    // does not make a pair unequal.
    const std::uint32_t lt = PackFatTime(l.mtime_ns / 1000000000);
    const std::uint32_t rt = PackFatTime(r.mtime_ns / 1000000000);
    if (lt == rt && l.size == r.size) return true;
    // A newer destination file stays when Overwrite is off. Equal times with different sizes give
    // false here, as does a newer source, so both must have been copied.
    return lt < rt && !o_.Overwrite;
  }

  const TSyncOptions& o_;
  std::string src_, dst_;
  std::int64_t now_;
  std::vector<std::string>* v_;
  bool folds_, blind_;
  std::set<std::string> excluded_;
};

std::string OptionsLine(const TSyncOptions& o, bool answer) {
  std::ostringstream s;
  s << (o.Mode == TSyncMode::Synchronize ? "Synchronize" : "Compare") << " Purge=" << o.Purge
    << " DelayDeletions=" << o.DelayDeletions << " DelayDays=" << o.DelayDays
    << " Overwrite=" << o.Overwrite << " Verify=" << o.Verify << " CompareMD5=" << o.CompareMD5
    << " IgnoreDate=" << o.IgnoreDate << " CopyEmptyDirs=" << o.CopyEmptyDirs
    << " CopyThreads=" << o.CopyThreads << " Exclude=\"" << o.Exclude
    << "\" AllowMassDeletion=" << o.AllowMassDeletion << " HoldReplaced=" << o.HoldReplaced
    << " AllowMassChanges=" << o.AllowMassChanges << " answer=" << (answer ? "Yes" : "No");
  return s.str();
}

// What the harness added to a seed after its first seeds were kept (case twins, a destination
// that folds letter case, the power cut), drawn apart from the generator, so that a seed's trees,
// options and faults stay what they were. About two seeds in five are left without them, the
// seeds kept in chaos_test.cpp among them (the salt is chosen so).
enum class DestKind {
  kPlain,        // a folder that tells letter case apart
  kFoldsVfat,    // folds letter case, and its rules say so (vfat)
  kFoldsExfat,   // folds letter case, and its rules say so (exFAT, NTFS)
  kFoldsUnseen,  // folds every letter, rules that say it does not, a probe that finds it out
  kFoldsBlind,   // as kFoldsUnseen, with a probe that finds nothing out
};
const char* DestKindName(DestKind k) {
  switch (k) {
    case DestKind::kFoldsVfat:
      return "folds case (rules say vfat)";
    case DestKind::kFoldsExfat:
      return "folds case (rules say exfat)";
    case DestKind::kFoldsUnseen:
      return "folds Unicode case (rules say not, the probe finds it)";
    case DestKind::kFoldsBlind:
      return "folds Unicode case (rules say not, no probe)";
    case DestKind::kPlain:
      break;
  }
  return "tells case apart";
}

struct Extras {
  bool twins = false;
  DestKind dest = DestKind::kPlain;
  bool inode_per_spelling = false;
  // The power-cut model: its sessions hold copies until Commit (else each copy is named and
  // flushed when it returns); cut_at: the call at which its disk dies (0: never).
  bool model = false;
  bool hold_copies = false;
  int cut_at = 0;
};

constexpr std::uint64_t kExtrasSalt = 0x5a17c0f1;

Extras DrawExtras(std::uint64_t seed, std::size_t source_entries) {
  Extras x;
#ifndef _WIN32
  std::mt19937_64 rng(Mix(seed ^ (kExtrasSalt << 1)));
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  x.model = true;
  x.hold_copies = chance(0.75);
  if (Mix(seed ^ kExtrasSalt) % 100 >= 60) return x;
  x.twins = chance(0.85);
  const int d = between(0, 99);
  x.dest = d < 30   ? DestKind::kPlain
           : d < 45 ? DestKind::kFoldsVfat
           : d < 65 ? DestKind::kFoldsExfat
           : d < 85 ? DestKind::kFoldsUnseen
                    : DestKind::kFoldsBlind;
  x.inode_per_spelling = x.dest == DestKind::kFoldsUnseen || x.dest == DestKind::kFoldsBlind ||
                         (x.dest == DestKind::kFoldsExfat && chance(0.5));
  if (chance(0.35)) x.cut_at = between(1, 30 + 4 * static_cast<int>(source_entries));
#else
  (void)seed;
  (void)source_entries;
#endif
  return x;
}

// Groups of source entries (outside exclusions) whose paths differ only in letter case.
bool HasTwins(const Snapshot& src, const Checker& check) {
  std::map<std::string, int> seen;
  for (const auto& [rel, n] : src) {
    if (n.kind == 'o' || check.Excluded(rel)) continue;
    if (++seen[Key(rel)] > 1) return true;
  }
  return false;
}

// Whether some source entry's name stands on the destination in other letters only.
bool SpelledApart(const Snapshot& src, const Snapshot& dst) {
  std::map<std::string, std::string> right;
  for (const auto& [rel, n] : dst) right.emplace(Key(rel), rel);
  for (const auto& [rel, n] : src) {
    auto it = right.find(Key(rel));
    if (it != right.end() && it->second != rel) return true;
  }
  return false;
}

// The checks a run makes against the power-cut model as it logs: a copy reported while its
// session still holds it, and success reported while names given below the destination are not
// yet flushed to the disk.
std::function<void(const std::string&)> WatchClaims(PowerCutFileSystem* model,
                                                    const std::string& dst,
                                                    std::vector<std::string>* found) {
  return [model, dst, found](const std::string& line) {
    for (const char* prefix : {"Info -- Copied: ", "Info -- Overwrote (older on dest): "}) {
      if (!line.starts_with(prefix)) continue;
      const std::size_t arrow = line.find(" ==> ");
      if (arrow == std::string::npos) continue;
      const std::string to = line.substr(arrow + 5);
      if (to.starts_with(dst + kPathDelim) && model->IsHeld(to.substr(dst.size() + 1)))
        found->push_back("reported as copied while its session still held it: " + to);
    }
    if (line == "*** Completed successfully. ***") {
      const std::vector<std::string> unflushed = model->Unflushed();
      if (!unflushed.empty())
        found->push_back(
            "reported success while changes below the destination were not flushed "
            "to the disk: " +
            Slashed(unflushed.front()) +
            (unflushed.size() > 1 ? " and " + std::to_string(unflushed.size() - 1) + " more" : ""));
    }
  };
}

#ifndef _WIN32
// The file system a destination of kind k is reached through: the disk itself, or a folding
// seam over it.
std::unique_ptr<FileSystem> DestinationFileSystem(const Extras& x, const std::string& dst) {
  using zemlo::testing::FoldingFileSystem;
  FoldingFileSystem::Folding f;
  f.inode_per_spelling = x.inode_per_spelling;
  f.short_names = false;
  switch (x.dest) {
    case DestKind::kPlain:
      return nullptr;
    case DestKind::kFoldsVfat:
      // (A folder that folds only ASCII letters would hold Unicode twins apart, which the
      // run's keys take for one name: the folding test's own cases look at that.)
      f.unicode = true;
      return std::make_unique<FoldingFileSystem>(dst, NameRules{true, true, "vfat"}, f);
    case DestKind::kFoldsExfat:
      f.unicode = true;
      return std::make_unique<FoldingFileSystem>(dst, NameRules{true, true, "exfat"}, f);
    case DestKind::kFoldsUnseen:
      f.unicode = true;
      return std::make_unique<FoldingFileSystem>(dst, NameRules{}, f);
    case DestKind::kFoldsBlind:
      f.unicode = true;
      f.probe_answers = false;
      return std::make_unique<FoldingFileSystem>(dst, NameRules{}, f);
  }
  return nullptr;
}
#else
std::unique_ptr<FileSystem> DestinationFileSystem(const Extras&, const std::string&) {
  return nullptr;
}
#endif

}  // namespace

namespace {

// RunThreads is one setting of the whole process, so the seeds that run at once must want the
// same count. Seeds are let in in the order they come (a ticket each): the first in line starts
// when nothing runs or what runs has its count, so that a seed with another one is never passed
// over for ever. Seeds ordered by their count (as chaos_runner orders them) rarely wait.
class RunThreadsGate {
 public:
  explicit RunThreadsGate(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket && (active_ == 0 || current_ == n); });
    ++serving_;
    ++active_;
    if (current_ != n) {
      current_ = n;
      SetRunThreadsForTesting(n);
    }
    cv_.notify_all();
  }
  ~RunThreadsGate() {
    std::lock_guard<std::mutex> lock(mu_);
    --active_;
    cv_.notify_all();
  }
  RunThreadsGate(const RunThreadsGate&) = delete;
  RunThreadsGate& operator=(const RunThreadsGate&) = delete;

 private:
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline std::uint64_t next_ticket_ = 0, serving_ = 0;
  static inline int active_ = 0, current_ = 0;
};

constexpr std::uint64_t kThreadsSalt = 0x7c0e5a11;
constexpr std::uint64_t kHoldSalt = 0x401dca5e;

}  // namespace

int RunThreadsOf(std::uint64_t seed) {
  // Drawn apart from the generator, so that a seed's trees, options and faults stay what they
  // were: one thread per side, the two sides' threads alone, and two sizes of pool.
  static constexpr int kCounts[] = {1, 2, 4, 7};
  return kCounts[Mix(seed ^ kThreadsSalt) % 4];
}

SeedResult RunSeed(std::uint64_t seed) {
  SeedResult result;
  result.seed = seed;
  result.threads = RunThreadsOf(seed);
  const RunThreadsGate gate(result.threads);
#ifdef _WIN32
  // A folder of this seed's own: several threads (and programs) run seeds at once.
  static std::atomic<unsigned> made{0};
  stdfs::path base_path;
  for (;;) {
    base_path = stdfs::temp_directory_path() /
                ("zemlo-chaos-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(seed) + "-" + std::to_string(made.fetch_add(1)));
    if (stdfs::create_directory(base_path)) break;
  }
  const std::string base = Narrow(base_path.wstring());
#else
  std::string base = (stdfs::temp_directory_path() / "zemlo-chaos-XXXXXX").string();
  if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  const stdfs::path base_path = base;
#endif
  struct Cleanup {
    stdfs::path path;
    ~Cleanup() {
      std::error_code ec;
      for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::end(it);
           it.increment(ec)) {
        if (!it->is_symlink())
          stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
      }
      stdfs::remove_all(path, ec);
    }
  } cleanup{base_path};
  const std::string src = Full(base, "src"), dst = Full(base, "dst"), out = Full(base, "out");
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  Generator gen(Mix(seed + 1), out, now);
  gen.Build();
  const Extras extras = DrawExtras(seed, gen.src_.size());
  const bool folds = extras.dest != DestKind::kPlain;
  const bool blind = extras.dest == DestKind::kFoldsBlind;
  if (extras.twins) {
    std::mt19937_64 twin_rng(Mix(seed ^ (kExtrasSalt << 2)));
    gen.AddTwins(twin_rng);
  }
  if (folds) Generator::KeepOneSpelling(gen.dst_);
  Materialise(src, gen.src_);
  Materialise(dst, gen.dst_);
  Materialise(out, gen.out_);

  TSyncOptions o;
  o.Mode = gen.Chance(0.8) ? TSyncMode::Synchronize : TSyncMode::Compare;
  o.Source = src;
  o.Destination = dst;
  o.LogFolder = Full(base, "logs");
  o.LogName = "chaos";
  o.Purge = gen.Chance(0.6);
  o.DelayDeletions = gen.Chance(0.4);
  o.DelayDays = static_cast<std::uint16_t>(gen.Int(0, 10));
  o.Overwrite = gen.Chance(0.4);
  o.Verify = gen.Chance(0.3);
  o.CompareMD5 = gen.Chance(0.25);
  o.IgnoreDate = gen.Chance(0.2);
  o.CopyEmptyDirs = gen.Chance(0.4);
  o.CopyThreads = gen.Int(1, 5);
  static const std::vector<std::string> kExcludes = {"", "", "skip.me", " SKIP.ME ;; cache",
                                                     "Cache;notthere"};
  o.Exclude = gen.Pick(kExcludes);
  o.AllowMassDeletion = gen.Chance(0.5);
  const bool answer = gen.Chance(0.7);
  // Drawn apart from the rest, so that a seed's trees and faults stay what they were: two seeds
  // in three keep replaced versions, and half of the seeds let unattended runs replace more
  // than half of the destination.
  o.HoldReplaced = Mix(seed ^ kHoldSalt) % 3 != 0;
  o.AllowMassChanges = Mix(seed ^ (kHoldSalt << 1)) % 2 == 0;

  static const std::vector<double> kRates = {0, 0.02, 0.05, 0.05, 0.1, 0.1, 0.2};
  const double rate = gen.Pick(kRates);
  const int stop_at = gen.Chance(0.35) ? gen.Int(1, 10 + 2 * static_cast<int>(gen.src_.size())) : 0;
  result.options = OptionsLine(o, answer);

  const Snapshot src0 = Take(src), dst0 = Take(dst), out0 = Take(out);

  // The destination's file system: the disk, or a seam that folds letter case over it; below
  // the faults, the power-cut model's disk (staging held copies outside the trees).
  const std::string stage = Full(base, "stage");
  stdfs::create_directories(stage);
  const std::unique_ptr<FileSystem> dest_fs = DestinationFileSystem(extras, dst);
  FileSystem* const disk = dest_fs ? dest_fs.get() : FileSystem::Default();
  PowerCutFileSystem power(disk, dst, stage, extras.hold_copies, extras.cut_at);
  FileSystem* const below_faults = extras.model ? static_cast<FileSystem*>(&power) : disk;

  Schedule schedule(seed, rate, stop_at);
  std::atomic<TSyncRun*> slot{nullptr};
  FaultFileSystem fault_fs(below_faults);
  fault_fs.SetCallHook([&](Op op, const std::string& path, int call_no) {
    return schedule.Decide(op, path, call_no, slot.load());
  });
  std::vector<std::string> claims;
  const std::function<void(const std::string&)> watch =
      extras.model ? WatchClaims(&power, dst, &claims) : std::function<void(const std::string&)>{};
  const RunLog first = Execute(o, &fault_fs, answer, &slot, [&](const std::string& line) {
    if (line.starts_with("Scanned: ")) schedule.MarkScanned();
    if (watch) watch(line);
  });
  const std::vector<Fault> faults = schedule.Faults();
  result.faults = static_cast<int>(faults.size());
  result.calls = fault_fs.TotalCalls();
  result.stop = schedule.Stopped();
  result.cut = power.Cut();
  {
    std::ostringstream s;
    s << "calls " << fault_fs.TotalCalls() << ", rate " << rate << ", stop at call " << stop_at
      << (result.stop ? " (reached)"
          : stop_at   ? " (not reached)"
                      : "")
      << "\n";
    s << "destination " << DestKindName(extras.dest)
      << (extras.inode_per_spelling ? ", a number per spelling" : "")
      << (extras.twins ? ", case twins in the source" : "");
    if (extras.model) {
      s << ", sessions " << (extras.hold_copies ? "hold copies until Commit" : "name each copy");
      if (extras.cut_at)
        s << ", power cut at model call " << extras.cut_at
          << (result.cut ? " (reached)" : " (not reached)");
    }
    s << "\n";
    for (const Fault& f : faults) {
      std::string path = f.path;
      if (path.starts_with(base)) path = "<tmp>" + path.substr(base.size());
      s << "  call " << f.call_no << " " << FaultFileSystem::OpName(f.op) << " " << path << ": "
        << ErrnoText(f.error) << (f.partial ? " (part way)" : "") << "\n";
    }
    result.schedule = s.str();
  }

  std::vector<std::string>& v = result.violations;
  Checker check(o, src, dst, now, &v, folds, blind);
  if (first.finished != 1) v.push_back("OnFinished raised " + std::to_string(first.finished));
  for (const std::string& m : power.Misuses()) v.push_back(m);
  for (const std::string& c : claims) v.push_back(c);

  // Which source and destination folders the schedule kept from being listed.
  std::set<std::string> failed_src, failed_dst;
  bool under = false;
  for (const Fault& f : faults) {
    // (A listing after the scans only looks for the spelling of a name for a message.)
    if (f.op != Op::kList || f.after_scan) continue;
    std::string rel = RelUnder(f.path, src, &under);
    if (under) failed_src.insert(rel);
    rel = RelUnder(f.path, dst, &under);
    if (under && !UnderHolding(rel)) failed_dst.insert(rel);
  }

  const Snapshot src1 = Take(src), dst1 = Take(dst), out1 = Take(out);
  check.Unchanged("source", src0, src1);
  check.Unchanged("outside tree", out0, out1);
  check.NoTemporaryFiles(dst1, false);
  check.NoTemporaryFiles(src1, true);
  check.Destination(src0, dst0, dst1, first, failed_src);

  const TSyncSummary& s = first.summary;
  const bool sync = o.Mode == TSyncMode::Synchronize;
  if (!result.stop && !s.CouldNotRun && !s.Stopped) {
    // A folder the scan could not list is named, and counts as an error.
    for (const std::string& rel : failed_src)
      if (std::find(first.unlisted_src.begin(), first.unlisted_src.end(), rel) ==
          first.unlisted_src.end())
        v.push_back("source folder not fully listed but not reported: " + rel);
    for (const std::string& rel : failed_dst)
      if (std::find(first.unlisted_dst.begin(), first.unlisted_dst.end(), rel) ==
          first.unlisted_dst.end())
        v.push_back("destination folder not fully listed but not reported: " + rel);
    if ((!failed_src.empty() || !failed_dst.empty()) && s.ErrorCount == 0)
      v.push_back("a listing failed but the run reports no error");
    // Failures that no step can work around show in the summary.
    for (const Fault& f : faults) {
      bool in_src = false, in_dst = false;
      const std::string srel = RelUnder(f.path, src, &in_src);
      const std::string drel = RelUnder(f.path, dst, &in_dst);
      (void)srel;
      const bool plain_dst = in_dst && !UnderHolding(drel) && !IsTemporaryName(BaseName(drel));
      if (f.op == Op::kCopy && in_src && f.error != ENOENT && s.CopyFailures == 0)
        v.push_back("a copy failed but the run counts no copy failure: " + f.path);
      if (f.op == Op::kDelete && plain_dst && sync && o.Purge) {
        if (o.DelayDeletions ? s.HoldFailures == 0 : s.PurgeFailures == 0)
          v.push_back("a purge failed but the run counts no failure: " + f.path);
      }
      if (f.op == Op::kRemoveFolder && plain_dst && s.DirRemoveFailures == 0)
        v.push_back("a folder removal failed but the run counts no failure: " + f.path);
      if (f.op == Op::kFlush && sync && s.ErrorCount == 0)
        v.push_back("the destination's flush to the disk failed but the run reports no error");
    }
    // On a destination that takes twins for one name, one of them at least is refused.
    if (sync && folds && s.ErrorCount == 0 && HasTwins(src0, check))
      v.push_back(
          "a run whose source holds names that the destination cannot tell apart "
          "reported success");
  }
  for (const std::string& line : first.lines)
    if (check.IsRefusal(line) && !s.Stopped && s.ErrorCount == 0)
      v.push_back("a run that refused a name reported success: " + line);
  if (faults.empty() && !result.stop && !result.cut) {
    // Nothing went wrong: the run must say so. Where the destination folds letter case, the
    // names it holds in other letters for another entry are refused (copy failures, one line
    // each): nothing else.
    const int refusals = check.Refusals(first);
    if (s.CouldNotRun && !s.Stopped) v.push_back("a run without faults could not run");
    if (s.ErrorCount != refusals || s.CopyFailures != refusals || s.VerifyFailures ||
        s.PurgeFailures || s.HoldFailures || s.DirRemoveFailures)
      v.push_back("a run without faults reports failures");
    for (const std::string& line : first.lines)
      if (line.starts_with("Error --") && !check.IsRefusal(line))
        v.push_back("a run without faults logged: " + line);
  }

  // A second run without faults settles everything the options ask for.
  TSyncOptions o2 = o;
  o2.Mode = TSyncMode::Synchronize;
  o2.AllowMassDeletion = true;
  o2.AllowMassChanges = true;
  const Snapshot dst_mid = dst1;
  // The same destination (seam and all) on a disk that keeps its power.
  PowerCutFileSystem power2(disk, dst, stage, extras.hold_copies, 0);
  FileSystem* const fs2 = extras.model ? static_cast<FileSystem*>(&power2) : disk;
  std::vector<std::string> claims2;
  const RunLog second = Execute(o2, fs2, true, nullptr,
                                extras.model ? WatchClaims(&power2, dst, &claims2)
                                             : std::function<void(const std::string&)>{});
  const Snapshot src2 = Take(src), dst2 = Take(dst), out2 = Take(out);
  RunLog third;
  {
    std::vector<std::string> v2;
    Checker check2(o2, src, dst, now, &v2, folds, blind);
    for (const std::string& m : power2.Misuses()) v2.push_back(m);
    for (const std::string& c : claims2) v2.push_back(c);
    check2.Unchanged("source", src0, src2);
    check2.Unchanged("outside tree", out0, out2);
    check2.NoTemporaryFiles(dst2, true);
    check2.Destination(src0, dst_mid, dst2, second, {});
    const TSyncSummary& s2 = second.summary;
    // Where the destination folds letter case, the names it holds in other letters for another
    // entry are refused, each with its line (a copy failure): those are the run's only errors.
    const int case_refusals = check2.Refusals(second);
    if (s2.CouldNotRun || s2.Stopped || s2.ErrorCount != case_refusals ||
        s2.CopyFailures != case_refusals || s2.VerifyFailures || s2.PurgeFailures ||
        s2.HoldFailures || s2.DirRemoveFailures)
      v2.push_back("the run without faults did not succeed");
    // Warnings of pairs the options leave alone (a folder where the source has a file, without
    // Purge) are expected; anything that could not be done is not.
    for (const std::string& line : second.lines)
      if ((line.starts_with("Error --") && !check2.IsRefusal(line)) ||
          line.starts_with("Warning -- Could not") || line.starts_with("Warning -- Not purged") ||
          line.starts_with("Warning -- Not copied"))
        v2.push_back("the run without faults logged: " + line);
    check2.Settled(src2, dst2, second);
    // Names spelled apart where the destination takes them for one settle too: the next run
    // changes nothing and refuses what this one refused, no copy taking turns with another.
    // (Where the run cannot know that the destination folds, it learns of twins run by run.)
    if (folds && !blind && (HasTwins(src2, check2) || SpelledApart(src2, dst2))) {
      PowerCutFileSystem power3(disk, dst, stage, extras.hold_copies, 0);
      third = Execute(o2, &power3, true, nullptr);
      const Snapshot dst3 = Take(dst);
      const TSyncSummary& s3 = third.summary;
      if (s3.CopiedCount || s3.PurgedCount || s3.HeldCount || s3.MovedCount || s3.DirsRemoved)
        v2.push_back("the run after it changed the destination again: copied " +
                     std::to_string(s3.CopiedCount) + ", purged " + std::to_string(s3.PurgedCount) +
                     ", held " + std::to_string(s3.HeldCount));
      Snapshot outside2, outside3;
      for (const auto& [rel, n] : dst2)
        if (!UnderHolding(rel)) outside2[rel] = n;
      for (const auto& [rel, n] : dst3)
        if (!UnderHolding(rel)) outside3[rel] = n;
      check2.Unchanged("destination on the run after it", outside2, outside3);
      // Where the run can tell that the destination folds, it refuses the same names again.
      if (!blind) {
        std::vector<std::string> refused2, refused3;
        for (const std::string& line : second.lines)
          if (check2.IsRefusal(line)) refused2.push_back(line);
        for (const std::string& line : third.lines)
          if (check2.IsRefusal(line)) refused3.push_back(line);
        if (refused2 != refused3)
          v2.push_back("the run after it refused other names: " + std::to_string(refused3.size()) +
                       " lines against " + std::to_string(refused2.size()));
      }
    }
    for (std::string& line : v2) v.push_back("second run: " + line);
  }
  if (!v.empty()) {
    // The log of the runs helps to read a violation.
    std::string text = "log of the first run:\n";
    for (const std::string& line : first.lines) text += "  " + line + "\n";
    text += "log of the second run:\n";
    for (const std::string& line : second.lines) text += "  " + line + "\n";
    if (!third.lines.empty()) {
      text += "log of the third run:\n";
      for (const std::string& line : third.lines) text += "  " + line + "\n";
    }
    result.schedule += text;
  }
  return result;
}

std::string Describe(const SeedResult& r) {
  std::ostringstream s;
  s << "seed " << r.seed << " (replay: ZEMLO_CHAOS_SEED=" << r.seed << " build/tests/chaos_test)\n"
    << "options: " << r.options << "\n"
    << "threads: " << r.threads << "\n"
    << "schedule: " << r.schedule;
  for (const std::string& v : r.violations) s << "VIOLATION: " << v << "\n";
  return s.str();
}

}  // namespace zemlo::chaos
