/*
 * Resolves paths below one root against what is on disk before a base file system sees them. Fold
 * walks a path part by part and puts in the spelling the folder already holds; paths under another
 * root keep theirs. Writes that may make a name hold a Turn, which reserves folded keys in taken_
 * and gives them back on destruction, so that looking a name up and writing it act as one step.
 * FoldingSession does this for each copy, remembers those that succeeded, and reserves their names
 * again in Commit, where the base's failures are mapped back to the spellings asked for.
 */
#include "tests/support/folding_file_system.h"

#include <cstdio>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"
#include "dest_names.h"

namespace zemlo::testing {

// Hashes the bytes and keeps the low 20 bits, which print as exactly five hex digits, so the
// result has eight characters. It depends on the name alone: Fold can compute it again from a
// listed name and match it without a table.
std::string FoldingFileSystem::ShortName(std::string_view name) {
  std::uint32_t h = 2166136261u;
  // Without the cast a byte above 0x7F would be sign-extended where char is signed, and the short
  // name would differ between platforms.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "M%05X~1", h & 0xFFFFFu);
  return buf;
}

std::uint64_t FoldingFileSystem::SpellingNumber(std::string_view rel) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : rel) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 29;
  // Far from the numbers a small test disk gives its own items, and never 0 ("none given").
  return h | (1ull << 62);
}

// With neither flag set this is false even for equal names, so callers compare exact spellings
// first. The unicode flag decides alone when set, whatever ascii says.
bool FoldingFileSystem::SameName(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (folding_.unicode) return FoldCase(a) == FoldCase(b);
  return folding_.ascii && SameTextIgnoringAsciiCase(a, b);
}

// Keys serve only to compare names in taken_ and are not paths for the base: "Docs/A.txt" and
// "docs/a.TXT" both give "docs/a.txt".
std::string FoldingFileSystem::Key(std::string_view rel) const {
  return folding_.unicode ? FoldCase(rel) : LowerAscii(rel);
}

CaseProbe FoldingFileSystem::ProbeLetterCase(const TreePath& folder) {
  if (folder.root != root_) return base_->ProbeLetterCase(folder);
  // Preset to a directory because FolderExists, used for the root itself, fills in no kind; the
  // test below would otherwise reject the root.
  ItemKind kind = ItemKind::kDirectory;
  std::string err;
  const std::string rel = Fold(folder);
  const bool exists =
      rel.empty() ? base_->FolderExists(root_) : base_->Lookup(TreePath{root_, rel}, &kind, &err);
  if (!exists || kind != ItemKind::kDirectory || !folding_.probe_answers) return {};
  CaseProbe probe;
  probe.known = true;
  probe.folds_ascii = folding_.ascii || folding_.unicode;
  probe.folds_unicode = folding_.unicode;
  return probe;
}

bool FoldingFileSystem::ListFolder(const TreePath& folder,
                                   const std::function<bool(const DirItem&)>& fn, std::string* err,
                                   const std::function<void(std::string_view)>& on_temporary) {
  // TreePath only views its relative path, so the folded string has to stay in a local until the
  // base call returns.
  const std::string rel = Fold(folder);
  const bool here = folder.root == root_;
  const bool short_names = here && rules_.windows_names && folding_.short_names;
  const bool numbers = here && folding_.inode_per_spelling;
  if (!short_names && !numbers)
    return base_->ListFolder(TreePath{folder.root, rel}, fn, err, on_temporary);
  return base_->ListFolder(
      TreePath{folder.root, rel},
      [&](const DirItem& item) {
        DirItem shown = item;
        // Declared outside the if so that the text is still alive when fn reads shown.
        std::string short_name;
        if (short_names && !IsWindowsName(item.name)) {
          short_name = ShortName(item.name);
          shown.name = short_name;
        }
        // The number of the item as this listing spells its path: the folder as asked for.
        if (numbers)
          shown.inode = SpellingNumber(folder.rel.empty() ? std::string(shown.name)
                                                          : JoinPath(folder.rel, shown.name));
        return fn(shown);
      },
      err, on_temporary);
}

// The root itself and paths outside it keep the base's answer. With a number per spelling, asking
// for "Photos" where the disk has "photos" gives a real path ending in "Photos"; a real path that
// does not end in the folded part, as after a link, is left alone.
bool FoldingFileSystem::FolderIdentity(const std::string& path, FolderId* id,
                                       std::string* real_path, std::string* err) {
  if (!path.starts_with(root_ + kPathDelim)) return base_->FolderIdentity(path, id, real_path, err);
  const std::string asked = path.substr(root_.size() + 1);
  const std::string rel = Fold(TreePath{root_, asked});
  if (!base_->FolderIdentity(JoinPath(root_, rel), id, real_path, err)) return false;
  if (folding_.inode_per_spelling) {
    id->file = SpellingNumber(asked);
    // The path resolves as it was spelled: each spelling is an item of its own there.
    if (real_path && real_path->ends_with(rel))
      real_path->replace(real_path->size() - rel.size(), rel.size(), asked);
  }
  return true;
}

FoldingFileSystem::Turn::Turn(FoldingFileSystem* fs, const TreePath& p) : fs_(fs) {
  // No keys are taken here, so the write waits for nobody and the destructor has nothing to give
  // back.
  if (p.root != fs->root_ || !fs->Folds()) {
    rel_ = fs->Fold(p);
    return;
  }
  // This pass only collects keys; its spelling may be out of date once Take returns. If another
  // write is making "Report.txt" while this one wants "report.txt", both need the key
  // "report.txt", and the second pass then finds "Report.txt".
  fs->Fold(p, &keys_);
  fs->Take(keys_);
  // As the disk is now that no other write may make these names.
  rel_ = fs->Fold(p);
}

// For callers that already know their keys; rel() stays empty.
FoldingFileSystem::Turn::Turn(FoldingFileSystem* fs, std::set<std::string> keys)
    : fs_(fs), keys_(std::move(keys)) {
  fs->Take(keys_);
}

FoldingFileSystem::Turn::~Turn() { fs_->Give(keys_); }

// Waits until all the keys are free and holds none of them meanwhile. A thread that already holds
// one of the keys would wait for itself, so turns with common keys must not be nested.
void FoldingFileSystem::Take(const std::set<std::string>& keys) {
  if (keys.empty()) return;
  std::unique_lock<std::mutex> lock(mu_);
  given_.wait(lock, [&] {
    for (const std::string& k : keys)
      if (taken_.count(k)) return false;
    return true;
  });
  // Still under the lock that the check ran under, so no other write can take a key in between.
  taken_.insert(keys.begin(), keys.end());
}

void FoldingFileSystem::Give(const std::set<std::string>& keys) {
  if (keys.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& k : keys) taken_.erase(k);
  }
  // Waiters want different keys: waking a single one might pick a write that is still blocked and
  // leave a ready one asleep.
  given_.notify_all();
}

bool FoldingFileSystem::CreateFolders(const TreePath& path, std::string* err,
                                      const TreePath* like) {
  // Missing parents are reserved too: for "a/b" with neither there, the keys are "a" and "a/b".
  const Turn turn(this, path);
  return base_->CreateFolders(TreePath{path.root, turn.rel()}, err, like);
}

bool FoldingFileSystem::MoveFile(const TreePath& from, const TreePath& to, CopyTarget target,
                                 std::string* err) {
  // The source is only looked up, before any waiting, and takes no key; the turn covers the target
  // alone.
  const std::string a = Fold(from);
  const Turn turn(this, to);
  return base_->MoveFile(TreePath{from.root, a}, TreePath{to.root, turn.rel()}, target, err);
}

CopyOutcome FoldingFileSystem::CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                                        const CopyProgressFn& progress, std::string* err) {
  const std::string a = Fold(from);
  const Turn turn(this, to);
  return base_->CopyFile(TreePath{from.root, a}, TreePath{to.root, turn.rel()}, target, progress,
                         err);
}

// A copy's turn ends when CopyFile returns, though its name may appear on disk only at Commit.
// Other writes can use that gap, which is why Commit reserves the names again and looks for
// clashes. The session keeps a plain pointer to fs, which must outlive it.
class FoldingSession final : public CopySession {
 public:
  explicit FoldingSession(FoldingFileSystem* fs) : fs_(fs), base_(fs->base_->NewCopySession()) {}

  CopyOutcome CopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                       const CopyProgressFn& progress, std::string* err) override {
    const std::string a = fs_->Fold(from);
    const FoldingFileSystem::Turn turn(fs_, to);
    const CopyOutcome outcome = base_->CopyFile(
        TreePath{from.root, a}, TreePath{to.root, turn.rel()}, target, progress, err);
    // Failed copies were already reported through the return value, and copies to other roots are
    // not folded, so neither needs tracking.
    if ((outcome == CopyOutcome::kCopied || outcome == CopyOutcome::kCopiedChanged) &&
        to.root == fs_->root_)
      held_.push_back({std::string(to.rel), turn.rel(), target});
    return outcome;
  }

  void Commit(const CommitFailureFn& failed) override {
    std::vector<Held> held;
    // Empties held_ first, so that copies made after this Commit start a new batch.
    held.swap(held_);
    // The names the held copies take, and the folders above them, wait for no other write.
    std::set<std::string> keys;
    for (const Held& h : held) {
      std::string_view rel = h.folded;
      // Climbs to the top folder: "a/B/c.txt" adds the keys "a/b/c.txt", "a/b" and "a".
      for (;;) {
        keys.insert(fs_->Key(rel));
        const std::string_view parent = ParentFolder(rel);
        if (parent.empty()) break;
        rel = parent;
      }
    }
    // Held to the end of Commit, over the clash check and the deletions as well. The failed
    // callback therefore runs under these keys and must not write to the same names through this
    // file system.
    const FoldingFileSystem::Turn turn(fs_, std::move(keys));
    struct Failure {
      std::string rel;
      CopyOutcome outcome;
      std::string err;
    };
    std::vector<Failure> failures;
    base_->Commit([&](std::string_view rel, CopyOutcome outcome, const std::string& err) {
      failures.push_back({std::string(rel), outcome, err});
    });
    // The base names its copies by their folded paths; where copies of several spellings went to
    // one folded path, the later ones are those whose name the first took.
    std::vector<bool> done(held.size(), true);
    for (const Failure& f : failures) {
      std::size_t pick = held.size();
      // Searches from the end. If "Report.txt" and "report.txt" both went to "Report.txt", the
      // first failure is charged to the second copy, and a further failure to the first.
      for (std::size_t i = held.size(); i-- > 0;) {
        if (done[i] && held[i].folded == f.rel) {
          pick = i;
          break;
        }
      }
      // No tracked copy matches, as with a copy to another root: the base's own path is passed on.
      if (pick == held.size()) {
        if (failed) failed(f.rel, f.outcome, f.err);
        continue;
      }
      done[pick] = false;
      if (failed) failed(held[pick].asked, f.outcome, f.err);
    }
    // A new copy named beside an entry another write made meanwhile under other letters took a
    // name that entry holds on such a disk: it fails as a new copy does, and the entry stays.
    for (std::size_t i = 0; i < held.size(); ++i) {
      const Held& h = held[i];
      // Copies that failed are already reported, and a copy that may replace its target is meant
      // to meet an existing entry.
      if (!done[i] || h.target != CopyTarget::kNew) continue;
      const std::string_view parent = ParentFolder(h.folded);
      const std::string_view leaf = parent.empty()
                                        ? std::string_view(h.folded)
                                        : std::string_view(h.folded).substr(parent.size() + 1);
      bool taken = false;
      std::string err;
      fs_->base_->ListFolder(
          TreePath{fs_->root_, parent},
          [&](const DirItem& item) {
            // Skips the copy itself and names that do not fold to the same one.
            if (item.name == leaf || !fs_->SameName(item.name, leaf)) return true;
            // Named by a later copy of this commit: that one meets this one, not the reverse.
            const std::string named =
                parent.empty() ? std::string(item.name) : JoinPath(parent, item.name);
            for (std::size_t j = i + 1; j < held.size(); ++j)
              if (done[j] && held[j].folded == named) return true;
            taken = true;
            return false;
          },
          &err);
      if (!taken) continue;
      done[i] = false;
      // Goes to the base with the exact spelling, so the copy is removed and not the entry that
      // holds the name in other letters.
      fs_->base_->DeleteFile(TreePath{fs_->root_, h.folded}, &err);
      if (failed) failed(h.asked, CopyOutcome::kTargetExists, ErrnoText(EEXIST));
    }
  }

 private:
  struct Held {
    std::string asked;   // the target's relative path as CopyFile was given it
    std::string folded;  // as the base was given it
    CopyTarget target;
  };
  FoldingFileSystem* fs_;
  std::unique_ptr<CopySession> base_;
  std::vector<Held> held_;
};

std::unique_ptr<CopySession> FoldingFileSystem::NewCopySession() {
  return std::make_unique<FoldingSession>(this);
}

// The delimiter in the prefix keeps "/d2/x" from matching the root "/d"; the root itself comes
// back unchanged.
std::string FoldingFileSystem::FoldFull(const std::string& path) {
  if (!path.starts_with(root_ + kPathDelim)) return path;
  return JoinPath(root_, Fold(TreePath{root_, std::string_view(path).substr(root_.size() + 1)}));
}

// Lists one folder per existing part, always through the base, so it sees real names and not the
// short ones. With "Docs" on disk, "docs/new/x.txt" becomes "Docs/new/x.txt", and missing gets
// "docs/new" and "docs/new/x.txt".
std::string FoldingFileSystem::Fold(const TreePath& p, std::set<std::string>* missing) {
  if (p.root != root_) return std::string(p.rel);
  std::string rel(p.rel);
  const bool short_names = rules_.windows_names && folding_.short_names;
  // A share's server takes a backslash in a name for a separator.
  if (short_names && kPathDelim == '/')
    for (char& c : rel)
      if (c == '\\') c = '/';
  const bool folds = Folds();
  std::string out;
  bool exists = true;  // every part so far stands on disk
  std::size_t pos = 0;
  // pos passes the size only after the last part, so an empty path runs once, adds nothing and
  // returns empty.
  while (pos <= rel.size()) {
    std::size_t end = rel.find(kPathDelim, pos);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (exists) {
      std::string exact, other;
      std::string err;
      base_->ListFolder(
          TreePath{root_, out},
          [&](const DirItem& item) {
            const std::string name(item.name);
            const std::string shown = short_names && !IsWindowsName(name) ? ShortName(name) : name;
            // A name answers to its short form and to its real one; an exact match ends the
            // listing.
            if (shown == part || name == part) {
              exact = name;
              return false;
            }
            // Only remembered, since an exact match may still follow and has to win.
            if (folds && other.empty() && SameName(shown, part)) other = name;
            return true;
          },
          &err);
      if (!exact.empty()) {
        part = exact;
      } else if (!other.empty()) {
        part = other;
      } else {
        // Nothing can exist below a missing part, so the rest of the path keeps the spelling asked
        // for.
        exists = false;
      }
    }
    out = out.empty() ? part : JoinPath(out, part);
    if (missing && (!exists || pos > rel.size())) missing->insert(Key(out));
  }
  return out;
}

}  // namespace zemlo::testing
