/*
 * Tests the synchronizer by running it on random folder trees while file-system calls fail on a
 * schedule, then judging what is on disk. RunSeed leads: Generator plans the trees in memory,
 * Materialise writes them, and Execute runs a TSyncThread over a FaultFileSystem whose hook asks
 * Schedule whether a call fails or the run is stopped. Snapshots taken before and after the run go
 * to Checker, which compares them with the log lines, the summary and the options and appends a
 * text per broken rule. A second run on the default file system must then bring the destination to
 * the state the options ask for. The hook reaches the live run through an atomic pointer that
 * Execute sets before the start and clears before the run object dies.
 */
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

#include "usync.h"
#include "platform/clock.h"
#include "platform/fault_file_system.h"
#include "platform/invoker.h"
#ifdef _WIN32
#include "platform/win/win_text.h"
#include "tests/support/temp_dir.h"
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

// Plans the three trees in memory without touching the disk. One random stream serves the trees
// and, through RunSeed, the options, the fault rate and the stop. An added, removed or reordered
// draw therefore shifts what follows it, and old seed numbers then stand for other cases.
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

  TreeSpec src_, dst_, out_;

 private:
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
  // One failure that Schedule handed out, kept for the report and for the checks that ask whether
  // the run owned up to it.
  int call_no = 0;
  Op op = Op::kList;
  std::string path;
  int error = 0;
  // Set for kCopy and kList alone; Schedule::Decide leaves it false for the other operations.
  bool partial = false;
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
  // A new Op needs a row here: at() throws for an operation without one. The row must not be empty
  // either, because Decide takes a remainder by its length. The table is built once and then just
  // read, so the returned reference stays valid.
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
                                                   TSyncThread* run) {
    // Comes before the test of the rate, so a run without faults can be stopped as well. The call
    // that triggers the stop goes on to the fault decision like any other. RunSeed passes 0 as
    // stop_at when it wants no stop.
    if (call_no == stop_at_ && run) {
      run->Terminate();
      stopped_.store(true);
    }
    if (rate_ <= 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    // Counts calls per operation and path rather than using call_no, which depends on how the copy
    // threads interleave. A retry is a new occurrence and gets a fresh decision, so it may
    // succeed.
    const int occurrence = ++seen_[{op, path}];
    const std::uint64_t h = Mix(seed_ ^ Mix(Fnv(path) + static_cast<std::uint64_t>(op) * 977 +
                                            static_cast<std::uint64_t>(occurrence) * 131));
    double rate = rate_;
    // This operation fails a fifth as often as the others: a rate of 0.1 becomes 0.02.
    if (op == Op::kFolderExists) rate *= 0.2;
    // The remainder gives a fraction from 0 to 0.999999. With a rate of 0.05, remainders below
    // 50000 fail, about one call in twenty.
    if (static_cast<double>(h % 1000000) / 1e6 >= rate) return std::nullopt;
    const std::vector<int>& errors = ErrorsOf(op);
    FaultFileSystem::CallFault f;
    // Higher bits of the same hash choose the error, and bits 40 and 41 the variants below, so one
    // hash settles the whole fault without another draw.
    f.error = errors[(h >> 20) % errors.size()];
    // About half of the failing copies and listings stop part way. ENOENT is left out, since
    // something that does not exist cannot be half read.
    f.partial = (op == Op::kCopy || op == Op::kList) && ((h >> 40) & 1) && f.error != ENOENT;
    // About half of the partial copies report a full disk, whatever error was chosen first.
    if (op == Op::kCopy && f.partial && ((h >> 41) & 1)) f.error = ENOSPC;
    faults_.push_back({call_no, op, path, f.error, f.partial});
    return f;
  }

  std::vector<Fault> Faults() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Fault> out = faults_;
    // Threads append in the order in which they get the lock, which need not be the order of their
    // call numbers.
    std::sort(out.begin(), out.end(),
              [](const Fault& a, const Fault& b) { return a.call_no < b.call_no; });
    return out;
  }
  bool Stopped() const { return stopped_.load(); }
  int StopAt() const { return stop_at_; }
  double Rate() const { return rate_; }

 private:
  std::uint64_t seed_;
  double rate_;
  int stop_at_;
  // Atomic because it is set before the lock is taken, by whichever thread makes the chosen call,
  // and is read without the lock.
  std::atomic<bool> stopped_{false};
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

// Performs one run from start to end and returns what it reported. All questions get the same
// answer. The slot may be null when no hook needs to reach the run.
RunLog Execute(const TSyncOptions& options, FileSystem* fs, bool answer,
               std::atomic<TSyncThread*>* slot) {
  RunLog log;
  InlineInvoker invoker;
  // Declared after log and invoker, so it is destroyed before them; it holds the invoker's address
  // and its callbacks write to log.
  TSyncThread run(options, &invoker, fs);
  run.OnLog = [&](const std::string& line) { log.lines.push_back(line); };
  run.OnAsk = [&](const TQuestion&) { return answer; };
  run.OnFinished = [&](const TSyncSummary& s) {
    ++log.finished;
    log.summary = s;
    for (const std::string& rel : run.UnlistedSource()) log.unlisted_src.push_back(Slashed(rel));
    for (const std::string& rel : run.UnlistedDest()) log.unlisted_dst.push_back(Slashed(rel));
  };
  // Stored before Start so that even the first file-system call can find the run, and cleared
  // after WaitFor while the run still exists. Otherwise Schedule::Decide could call Terminate on a
  // destroyed object.
  if (slot) slot->store(&run);
  if (run.Start()) run.WaitFor();
  if (slot) slot->store(nullptr);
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

// Leaves the decision to the engine's own test, which expects the system's delimiter, so both the
// path and the folders are converted first.
bool AtOrBelowAnyKey(const std::string& rel, const std::set<std::string>& folders) {
  std::vector<std::string> v;
  for (const std::string& f : folders) v.push_back(Native(f));
  return TSyncThread::IsAtOrBelow(Native(rel), v);
}

// --- The checks -------------------------------------------------------------------------------

class Checker {
 public:
  // The options are held by reference and the violations by pointer; both must outlive the
  // checker. Exclude pieces are kept in lower case, as Excluded compares lowered names.
  Checker(const TSyncOptions& o, std::string src, std::string dst, std::int64_t now,
          std::vector<std::string>* violations)
      : o_(o), src_(std::move(src)), dst_(std::move(dst)), now_(now), v_(violations) {
    for (const std::string& piece : Split(o.Exclude)) excluded_.insert(Lower(piece));
  }

  // Records and goes on, so one run shows all its broken rules; a single event may produce several
  // texts.
  void Fail(const std::string& what) { v_->push_back(what); }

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

  // What one run did to the destination, checked against the log and the source.
  void Destination(const Snapshot& src0, const Snapshot& dst0, const Snapshot& dst1,
                   const RunLog& log, const std::set<std::string>& unlisted_src_truth) {
    const auto copied = Logged(log, "Info -- Copied: ", dst_);
    auto overwrote = Logged(log, "Info -- Overwrote (older on dest): ", dst_);
    PathSet all_copied = copied;
    all_copied.insert(overwrote.begin(), overwrote.end());
    const auto purged = Logged(log, "Info -- Purged: ", dst_);
    const auto held = Logged(log, "Info -- Held for delayed deletion: ", dst_);
    const auto stray_copies =
        Logged(log, "Warning -- A copy of the file stays in the holding folder: ", dst_);
    const auto elapsed = Logged(log, "Info -- Delayed deletion elapsed, removed: ", dst_);
    const auto removed_dirs = Logged(log, "Info -- Removed directory: ", dst_);
    const auto removed_temps =
        Logged(log, "Info -- Removed a temporary file left by an interrupted run: ", dst_);
    const bool sync = o_.Mode == TSyncMode::Synchronize;
    // Joins the listing faults that the schedule produced with the folders the run itself
    // reported. Below any of them a missing source name proves nothing, so nothing may be removed
    // there.
    std::set<std::string> unlisted = unlisted_src_truth;
    unlisted.insert(log.unlisted_src.begin(), log.unlisted_src.end());

    const TSyncSummary& s = log.summary;
    // The counters and the log are kept apart by the run, so each checks the other; the same holds
    // for the three counts that follow.
    if (s.CopiedCount != static_cast<int>(all_copied.size()))
      Fail("CopiedCount " + std::to_string(s.CopiedCount) + " but " +
           std::to_string(all_copied.size()) + " copies logged");
    if (s.PurgedCount != static_cast<int>(purged.size()))
      Fail("PurgedCount " + std::to_string(s.PurgedCount) + " but " +
           std::to_string(purged.size()) + " purges logged");
    if (s.HeldCount != static_cast<int>(held.size()))
      Fail("HeldCount " + std::to_string(s.HeldCount) + " but " + std::to_string(held.size()) +
           " holds logged");
    if (s.HeldExpiredCount != static_cast<int>(elapsed.size()))
      Fail("HeldExpiredCount " + std::to_string(s.HeldExpiredCount) + " but " +
           std::to_string(elapsed.size()) + " logged");

    // Every logged copy is a complete copy of its source.
    for (const std::string& rel : all_copied) {
      auto d = dst1.find(rel);
      auto sp = src0.find(rel);
      if (sp == src0.end()) {
        Fail("copy logged for a path the source does not have: " + rel);
      } else if (d == dst1.end()) {
        Fail("copy logged but nothing on the destination: " + rel);
      } else if (!SameContent(d->second, sp->second)) {
        Fail("logged copy differs from its source: " + rel + ": " + Describe(sp->second) + " vs " +
             Describe(d->second));
      }
    }

    // Everything on the destination now is what was there, a complete copy of the source, or a
    // held file that a logged hold explains.
    for (const auto& [rel, n] : dst1) {
      // Leftovers are judged by NoTemporaryFiles and would otherwise be reported here as changes
      // without a copy.
      if (IsTemporaryName(BaseName(rel))) continue;
      auto was = dst0.find(rel);
      if (UnderHolding(rel)) {
        if (n.kind == 'd') continue;
        if (was != dst0.end() && SameContent(was->second, n)) continue;
        bool explained = stray_copies.count(rel) > 0;
        // Content and folder have to match, but the file name does not: a hold of "a/b.txt"
        // explains any file with the same hash directly in "a" below the holding folder. That
        // leaves room for another name when the place is taken.
        for (const std::string& q : held) {
          auto orig = dst0.find(q);
          if (orig != dst0.end() && orig->second.hash == n.hash &&
              ParentRel(rel) == ParentRel(kHold + "/" + q))
            explained = true;
        }
        if (!explained) Fail("a file in the holding folder that no logged hold explains: " + rel);
        continue;
      }
      if (was != dst0.end() && was->second.kind == n.kind) {
        const Node& o = was->second;
        if (n.kind == 'd') continue;
        // The owner's write bit is ignored, so a 0444 file that is now 0644 with the same content
        // and time counts as untouched.
        if (SameContent(o, n) && (o.mode | 0200) == (n.mode | 0200)) continue;
      }
      // A new folder is allowed when synchronizing and when the source has a folder there. It
      // needs no log line of its own.
      if (n.kind == 'd') {
        auto sp = src0.find(rel);
        if (!sync || sp == src0.end() || sp->second.kind != 'd')
          Fail("a folder appeared that the source does not have: " + rel);
        continue;
      }
      auto sp = src0.find(rel);
      if (!all_copied.count(rel)) Fail("changed with no copy in the log: " + rel);
      // This is where a copy cut short is caught: its size or hash matches neither the old file
      // nor the source. A complete copy must also have the source's mode plus the owner's write
      // bit, so 0444 becomes 0644.
      if (sp == src0.end() || !SameContent(sp->second, n)) {
        Fail("destination file is neither what it was nor a complete copy of its source: " + rel +
             " now " + Describe(n) + (sp == src0.end() ? "" : " source " + Describe(sp->second)));
      } else if (n.kind == 'f' && n.mode != (sp->second.mode | 0200)) {
        Fail("copy has mode " + std::to_string(n.mode) + ": " + rel);
      }
    }

    // Everything that went was purged, held, expired or a leftover, each logged and allowed.
    for (const auto& [rel, o] : dst0) {
      auto now = dst1.find(rel);
      // An entry of the same kind has not gone, and the loop above has judged its content. A file
      // replaced by a folder, or the reverse, counts as a removal and has to be accounted for
      // below.
      if (now != dst1.end() && now->second.kind == o.kind) continue;
      if (UnderHolding(rel)) {
        if (o.kind == 'd') continue;
        if (!elapsed.count(rel)) Fail("held file went without a log line: " + rel);
        // One day is the least age for a removal, whatever DelayDays says. now_ was read before
        // the run, so a file an hour old fails this test and one 30 days old passes.
        if (o.mtime_ns / 1000000000 > now_ - kDay)
          Fail("a held file whose days had not passed was removed: " + rel);
        continue;
      }
      if (IsTemporaryName(BaseName(rel))) {
        if (!removed_temps.count(rel)) Fail("leftover removed without a log line: " + rel);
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
        // A folder may go when the source has nothing there or has a file or link of that name,
        // which needs the place.
        if (sp != src0.end() && sp->second.kind == 'd')
          Fail("folder removed that the source has: " + rel);
        continue;
      }
      // The counterpart for files: a folder of that name on the source is a valid reason for
      // removal, while a file or link is not.
      if (sp != src0.end() && sp->second.kind != 'd')
        Fail("file removed that the source has: " + rel);
      if (o_.DelayDeletions) {
        if (!held.count(rel)) Fail("gone without a logged hold: " + rel);
        bool kept = false;
        // The log line alone is not enough: the content must be found in the matching folder below
        // the holding folder. The name is again left open.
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

  // After the fault-free run: nothing is left that the options would still change.
  void Settled(const Snapshot& src, const Snapshot& dst) {
    // Groups the entries that count by lowered path, so spellings that differ in case share a key.
    // A case-sensitive disk can give one key several spellings on either side.
    auto wanted = [&](const Snapshot& s) {
      std::map<std::string, std::vector<std::string>> by_key;
      for (const auto& [rel, n] : s) {
        if (UnderHolding(rel) || Excluded(rel) || IsTemporaryName(BaseName(rel))) continue;
        if (n.kind == 'o') continue;
        by_key[Lower(rel)].push_back(rel);
      }
      return by_key;
    };
    const auto left = wanted(src);
    const auto right = wanted(dst);
    std::set<std::string> blocked;  // source folders whose place is taken by a destination file
    for (const auto& [key, spellings] : left) {
      // Works because a map visits "a" before "a/b": a blocked folder is recorded before its
      // contents come up. Those contents cannot be copied while a file has the folder's place, so
      // their absence is no violation.
      if (AtOrBelowAnyKey(key, blocked) && !blocked.empty()) continue;
      auto r = right.find(key);
      std::vector<std::string> rs = r == right.end() ? std::vector<std::string>{} : r->second;
      std::vector<std::string> ls = spellings;
      // Pairs: equal spellings first, then the rest in order.
      std::vector<std::pair<std::string, std::string>> pairs;
      std::vector<bool> taken(rs.size(), false);
      std::vector<std::string> rest;
      // Exact spellings are paired first, or a loose pair could take a partner that belongs to
      // another name. With "X_1" and "x_1" on the source and "x_1" on the destination, the two
      // "x_1" pair up and "X_1" is left without a partner.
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
      for (const auto& [l, rr] : pairs) {
        const Node& ln = src.at(l);
        if (rr.empty()) {
          // An absent folder matters just with CopyEmptyDirs. If the folder had files, each of
          // them has its own key and is reported as missing.
          if (ln.kind != 'd' || o_.CopyEmptyDirs) Fail("missing on the destination: " + l);
          continue;
        }
        const Node& rn = dst.at(rr);
        if ((ln.kind == 'd') != (rn.kind == 'd')) {
          // With Purge the destination entry should have made way. Pairs that differ in letter
          // case are excused, as are runs without Purge.
          if (o_.Purge && l == rr) Fail("a folder and a file of one name remain: " + l);
          if (ln.kind == 'd') blocked.insert(Lower(l));
          continue;
        }
        if (ln.kind == 'd') continue;
        if (SameContent(ln, rn)) continue;
        if (!LeftAlone(ln, rn))
          Fail("not synchronized: " + l + " source " + Describe(ln) + " destination " +
               Describe(rn));
      }
    }
    // A destination entry whose name differs from a source entry's only in letter case is that
    // entry's partner, not a right-only one: a copy goes to the source's spelling and leaves the
    // partner beside it (a later run purges the partner once the two spellings pair up).
    if (o_.Purge) {
      for (const auto& [key, spellings] : right)
        if (!left.count(key)) Fail("right-only entry survived a purge: " + spellings.front());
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
  std::set<std::string> excluded_;
};

std::string OptionsLine(const TSyncOptions& o, bool answer) {
  std::ostringstream s;
  s << (o.Mode == TSyncMode::Synchronize ? "Synchronize" : "Compare") << " Purge=" << o.Purge
    << " DelayDeletions=" << o.DelayDeletions << " DelayDays=" << o.DelayDays
    << " Overwrite=" << o.Overwrite << " Verify=" << o.Verify << " CompareMD5=" << o.CompareMD5
    << " IgnoreDate=" << o.IgnoreDate << " CopyEmptyDirs=" << o.CopyEmptyDirs
    << " CopyThreads=" << o.CopyThreads << " Exclude=\"" << o.Exclude
    << "\" AllowMassDeletion=" << o.AllowMassDeletion << " answer=" << (answer ? "Yes" : "No");
  return s.str();
}

// The flag is needed because the root itself and a path outside both give an empty string. The
// delimiter in the test keeps "/t/src2" from counting as being under "/t/src".
std::string RelUnder(const std::string& full, const std::string& root, bool* under) {
  *under = full == root || full.starts_with(root + kPathDelim);
  if (!*under) return "";
  return full == root ? "" : Slashed(full.substr(root.size() + 1));
}

}  // namespace

SeedResult RunSeed(std::uint64_t seed) {
  SeedResult result;
  result.seed = seed;
#ifdef _WIN32
  // A folder of this seed's own: several threads (and programs) run seeds at once.
  static std::atomic<unsigned> made{0};
  stdfs::path base_path;
  for (;;) {
    base_path = stdfs::temp_directory_path() /
                ("zemlo-chaos-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(seed) + "-" + std::to_string(made.fetch_add(1)));
    // create_directory returns false when the folder exists already, and the loop then tries the
    // next number, so two runs never share a folder.
    if (stdfs::create_directory(base_path)) break;
  }
  const std::string base = Narrow(base_path.wstring());
#else
  // mkdtemp replaces the X characters in place and creates the folder, hence the writable string
  // and the use of base afterwards.
  std::string base = (stdfs::temp_directory_path() / "zemlo-chaos-XXXXXX").string();
  if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  const stdfs::path base_path = base;
#endif
  struct Cleanup {
    stdfs::path path;
    // Runs on each way out, exceptions included, and uses error codes because a throw from a
    // destructor would end the program. Permissions are widened first, since a folder without the
    // owner's bits could not be emptied.
    ~Cleanup() {
      std::error_code ec;
      for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::end(it);
           it.increment(ec)) {
        // permissions() follows links, so a link would have the mode of its target changed,
        // possibly outside this folder.
        if (!it->is_symlink())
          stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
      }
      stdfs::remove_all(path, ec);
    }
  } cleanup{base_path};
  const std::string src = Full(base, "src"), dst = Full(base, "dst"), out = Full(base, "out");
  // Read once, so that the ages the generator plans and the age limit the checker applies share
  // the same instant.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  Generator gen(Mix(seed + 1), out, now);
  gen.Build();
  Materialise(src, gen.src_);
  Materialise(dst, gen.dst_);
  Materialise(out, gen.out_);

  TSyncOptions o;
  o.Mode = gen.Chance(0.8) ? TSyncMode::Synchronize : TSyncMode::Compare;
  o.Source = src;
  o.Destination = dst;
  // Beside src and dst rather than in them, so the log files do not appear in the snapshots as
  // gained entries.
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

  // Repeated entries weigh double. One pick in seven is 0, which leaves the first run free of
  // faults and brings the stricter checks for such runs into play.
  static const std::vector<double> kRates = {0, 0.02, 0.05, 0.05, 0.1, 0.1, 0.2};
  const double rate = gen.Pick(kRates);
  // The range grows with the source: 25 entries allow a stop at call 1 to 60. A number beyond the
  // calls actually made has no effect, and the report then says "not reached".
  const int stop_at = gen.Chance(0.35) ? gen.Int(1, 10 + 2 * static_cast<int>(gen.src_.size())) : 0;
  result.options = OptionsLine(o, answer);

  const Snapshot src0 = Take(src), dst0 = Take(dst), out0 = Take(out);

  // The schedule and the slot are declared before fault_fs, whose hook refers to both, so they
  // outlive it.
  Schedule schedule(seed, rate, stop_at);
  std::atomic<TSyncThread*> slot{nullptr};
  FaultFileSystem fault_fs;
  fault_fs.SetCallHook([&](Op op, const std::string& path, int call_no) {
    return schedule.Decide(op, path, call_no, slot.load());
  });
  const RunLog first = Execute(o, &fault_fs, answer, &slot);
  const std::vector<Fault> faults = schedule.Faults();
  result.faults = static_cast<int>(faults.size());
  result.calls = fault_fs.TotalCalls();
  result.stop = schedule.Stopped();
  {
    std::ostringstream s;
    s << "calls " << fault_fs.TotalCalls() << ", rate " << rate << ", stop at call " << stop_at
      << (result.stop ? " (reached)"
          : stop_at   ? " (not reached)"
                      : "")
      << "\n";
    for (const Fault& f : faults) {
      std::string path = f.path;
      // Replaces the temporary folder, which differs between runs, so that two reports can be
      // compared.
      if (path.starts_with(base)) path = "<tmp>" + path.substr(base.size());
      s << "  call " << f.call_no << " " << FaultFileSystem::OpName(f.op) << " " << path << ": "
        << ErrnoText(f.error) << (f.partial ? " (part way)" : "") << "\n";
    }
    result.schedule = s.str();
  }

  std::vector<std::string>& v = result.violations;
  Checker check(o, src, dst, now, &v);
  if (first.finished != 1) v.push_back("OnFinished raised " + std::to_string(first.finished));

  // Which source and destination folders the schedule kept from being listed.
  std::set<std::string> failed_src, failed_dst;
  bool under = false;
  for (const Fault& f : faults) {
    if (f.op != Op::kList) continue;
    // A fault names a full path that may lie on either side or on neither, so it is tried against
    // both roots; the flag tells whether the name counts.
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
  // A run that was stopped or could not start may end before it reports its failures, so these
  // demands apply to runs that went on to their end.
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
      // ENOENT is excused here: a source file that vanished before its copy need not be counted as
      // a copy failure.
      if (f.op == Op::kCopy && in_src && f.error != ENOENT && s.CopyFailures == 0)
        v.push_back("a copy failed but the run counts no copy failure: " + f.path);
      if (f.op == Op::kDelete && plain_dst && sync && o.Purge) {
        // With DelayDeletions a purge is a move into the holding folder, so the failed delete has
        // to show in HoldFailures instead of PurgeFailures.
        if (o.DelayDeletions ? s.HoldFailures == 0 : s.PurgeFailures == 0)
          v.push_back("a purge failed but the run counts no failure: " + f.path);
      }
      if (f.op == Op::kRemoveFolder && plain_dst && s.DirRemoveFailures == 0)
        v.push_back("a folder removal failed but the run counts no failure: " + f.path);
    }
  }
  // A stopped run is left out, because it may be incomplete without any fault.
  if (faults.empty() && !result.stop) {
    // Nothing went wrong: the run must say so.
    if (s.CouldNotRun && !s.Stopped) v.push_back("a run without faults could not run");
    if (s.ErrorCount || s.CopyFailures || s.VerifyFailures || s.PurgeFailures || s.HoldFailures ||
        s.DirRemoveFailures)
      v.push_back("a run without faults reports failures");
    for (const std::string& line : first.lines)
      if (line.starts_with("Error --")) v.push_back("a run without faults logged: " + line);
  }

  // A second run without faults settles everything the options ask for.
  TSyncOptions o2 = o;
  // Keeps the drawn options apart from these two: Compare would change nothing, and the limit on
  // mass deletion could hold back the purge that Settled expects.
  o2.Mode = TSyncMode::Synchronize;
  o2.AllowMassDeletion = true;
  const Snapshot dst_mid = dst1;
  // No slot is passed, because no schedule acts on this run and nothing will stop it.
  const RunLog second = Execute(o2, FileSystem::Default(), true, nullptr);
  const Snapshot src2 = Take(src), dst2 = Take(dst), out2 = Take(out);
  {
    std::vector<std::string> v2;
    // Collects into a list of its own, so that its texts can be marked "second run" before they
    // join the others.
    Checker check2(o2, src, dst, now, &v2);
    check2.Unchanged("source", src0, src2);
    check2.Unchanged("outside tree", out0, out2);
    check2.NoTemporaryFiles(dst2, true);
    // Starts from the state the first run left. src0 still serves as the source, since any change
    // to it has been reported already, and the empty set says that no listing was made to fail.
    check2.Destination(src0, dst_mid, dst2, second, {});
    const TSyncSummary& s2 = second.summary;
    if (s2.CouldNotRun || s2.Stopped || s2.ErrorCount || s2.CopyFailures || s2.VerifyFailures ||
        s2.PurgeFailures || s2.HoldFailures || s2.DirRemoveFailures)
      v2.push_back("the run without faults did not succeed");
    // Warnings of pairs the options leave alone (a folder where the source has a file, without
    // Purge) are expected; anything that could not be done is not.
    for (const std::string& line : second.lines)
      if (line.starts_with("Error --") || line.starts_with("Warning -- Could not") ||
          line.starts_with("Warning -- Not purged") || line.starts_with("Warning -- Not copied"))
        v2.push_back("the run without faults logged: " + line);
    check2.Settled(src2, dst2);
    for (std::string& line : v2) v.push_back("second run: " + line);
  }
  // The logs are attached just for a failing seed, which keeps the result of a passing one small.
  if (!v.empty()) {
    // The log of both runs helps to read a violation.
    std::string text = "log of the first run:\n";
    for (const std::string& line : first.lines) text += "  " + line + "\n";
    text += "log of the second run:\n";
    for (const std::string& line : second.lines) text += "  " + line + "\n";
    result.schedule += text;
  }
  return result;
}

// No line break is added after the schedule, as its text already ends with one.
std::string Describe(const SeedResult& r) {
  std::ostringstream s;
  s << "seed " << r.seed << " (replay: ZEMLO_CHAOS_SEED=" << r.seed << " build/tests/chaos_test)\n"
    << "options: " << r.options << "\n"
    << "schedule: " << r.schedule;
  for (const std::string& v : r.violations) s << "VIOLATION: " << v << "\n";
  return s.str();
}

}  // namespace zemlo::chaos
