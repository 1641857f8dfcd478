// The Windows implementations of platform/: the file system over the wide-character API, the
// share connector's result codes, MD5 through CNG, local time and the program's console output.
// They run under Wine in CI; where Wine answers differently from Windows, the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/ucli.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/thread.h"
#include "platform/win/file_system_win.h"
#include "platform/win/share_connector_win.h"
#include "platform/win/win_text.h"
#include "platform/win/windows_api.h"
#include "profiles/ini.h"
#include "tests/support/temp_dir.h"
// winternl.h: NtSetInformationFile and NtQueryInformationFile, for per-folder case sensitivity.
#include <winternl.h>

namespace zemlo {
namespace {

namespace fs = std::filesystem;

using zemlo::testing::UnderWine;

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class WinTempDir {
 public:
  WinTempDir() {
    static int counter = 0;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
      path_ = base / (L"zemlo-win-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++counter));
      if (fs::create_directory(path_)) break;
    }
    utf8_ = Narrow(path_.wstring());
  }
  ~WinTempDir() {
    // Read-only files would stop remove_all.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             LongPath(path_), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(LongPath(path_), ec);
  }
  const std::string& path() const { return utf8_; }
  std::wstring Wide(std::string_view rel) const {
    return LongPath(path_).wstring() + L"\\" + Widen(rel);
  }
  TreePath At(std::string_view rel) const { return TreePath{utf8_, rel}; }

  static fs::path LongPath(const fs::path& p) { return fs::path(L"\\\\?\\" + p.wstring()); }

 private:
  fs::path path_;
  std::string utf8_;
};

void WriteBytes(const std::wstring& path, const std::string& content) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  CloseHandle(h);
}

std::string ReadBytes(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

std::vector<std::string> Names(const WinTempDir& dir, std::string_view rel) {
  std::vector<std::string> names;
  std::string err;
  EXPECT_TRUE(FileSystem::Default()->ListFolder(
      dir.At(rel),
      [&](const DirItem& item) {
        names.emplace_back(item.name);
        return true;
      },
      &err, [&](std::string_view name) { names.push_back("temp:" + std::string(name)); }))
      << err;
  std::sort(names.begin(), names.end());
  return names;
}

// ---- paths ----

TEST(WindowsPaths, BackslashJoinsPaths) {
  EXPECT_EQ(kPathDelim, '\\');
  EXPECT_EQ(JoinPath("C:\\data", "a\\b.txt"), "C:\\data\\a\\b.txt");
  EXPECT_EQ(ParentFolder("a\\b\\c.txt"), "a\\b");
  EXPECT_EQ((TreePath{"\\\\server\\share", "x\\y"}.Full()), "\\\\server\\share\\x\\y");
}

TEST(WindowsPaths, TextsCrossTheSystemAsUtf16) {
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80";  // Grüße € 😀
  const std::wstring wide = Widen(utf8);
  EXPECT_EQ(wide, L"Gr\u00FC\u00DFe \u20AC \U0001F600");
  EXPECT_EQ(Narrow(wide), utf8);
}

TEST(WindowsPaths, LogNameOfAProfileTakesBothSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\Profiles\\nightly.backup.zmp", "nightly.backup"},
      {"\\\\server\\jobs\\photos.zmp", "photos"},
      {"D:/Profiles/mixed\\weekly.zmp", "weekly"},
      {"jobs.d\\Photos", "Photos"},  // a dot in a folder is not an extension
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(LogNameForProfile(path), name) << path;
}

// ---- listing ----

TEST(WindowsFileSystem, ListingGivesKindsSizesTimesAndAttributes) {
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(dir.Wide("plain.txt"), "12345");
  WriteBytes(dir.Wide("locked.txt"), "abc");
  WriteBytes(dir.Wide("hidden.txt"), "");
  ASSERT_TRUE(CreateDirectoryW(dir.Wide("sub").c_str(), nullptr));
  WriteBytes(dir.Wide(".zemlo-tmp-1-2-3"), "partial");
  std::string err;
  const std::int64_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  ASSERT_TRUE(fs->SetFileTime(dir.At("plain.txt"), when, &err)) << err;
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));

  std::map<std::string, DirItem> items;
  std::vector<std::string> temporaries;
  ASSERT_TRUE(fs->ListFolder(
      dir.At(""),
      [&](const DirItem& item) {
        DirItem copy = item;
        copy.name = {};
        items[std::string(item.name)] = copy;
        return true;
      },
      &err, [&](std::string_view name) { temporaries.emplace_back(name); }))
      << err;

  ASSERT_EQ(items.size(), 4u);  // hidden files are listed, temporary files are not
  EXPECT_EQ(temporaries, std::vector<std::string>{".zemlo-tmp-1-2-3"});
  // Without a receiver for them (the source's listing), temporary files are left out all the same.
  std::size_t without = 0;
  ASSERT_TRUE(fs->ListFolder(
      dir.At(""),
      [&](const DirItem& item) {
        EXPECT_FALSE(IsTemporaryName(item.name)) << item.name;
        ++without;
        return true;
      },
      &err))
      << err;
  EXPECT_EQ(without, items.size());
  EXPECT_EQ(items["plain.txt"].kind, ItemKind::kFile);
  EXPECT_EQ(items["plain.txt"].size, 5);
  EXPECT_EQ(items["plain.txt"].mtime_sec, when);
  EXPECT_EQ(items["plain.txt"].mtime_nsec, 0);
  EXPECT_FALSE(items["plain.txt"].read_only);
  EXPECT_TRUE(items["locked.txt"].read_only);
  EXPECT_EQ(items["hidden.txt"].size, 0);
  EXPECT_EQ(items["sub"].kind, ItemKind::kDirectory);

  bool read_only = false;
  ASSERT_TRUE(fs->IsReadOnly(dir.At("locked.txt"), &read_only, &err)) << err;
  EXPECT_TRUE(read_only);
  ASSERT_TRUE(fs->ClearReadOnly(dir.At("locked.txt"), &err)) << err;
  ASSERT_TRUE(fs->IsReadOnly(dir.At("locked.txt"), &read_only, &err)) << err;
  EXPECT_FALSE(read_only);
}

TEST(WindowsFileSystem, MissingThingsReadAsMissing) {
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  ItemKind kind;
  std::string err;
  EXPECT_FALSE(fs->Lookup(dir.At("nothing.txt"), &kind, &err));
  // The engine tells "nothing there" from other failures by this text.
  EXPECT_EQ(err, ErrnoText(ENOENT));
  EXPECT_FALSE(fs->ListFolder(
      dir.At("nothing"), [](const DirItem&) { return true; }, &err));
  EXPECT_FALSE(fs->FolderExists(dir.path() + "\\nothing"));
  EXPECT_TRUE(fs->FolderExists(dir.path()));
  EXPECT_FALSE(fs->FolderExists(std::string("C:\\\0x", 5)));
}

// ---- copying ----

TEST(WindowsFileSystem, CopyReplacesTheOldFileOnlyWhenComplete) {
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(dir.Wide("new.txt"), "the new content");
  ASSERT_TRUE(CreateDirectoryW(dir.Wide("dest").c_str(), nullptr));
  WriteBytes(dir.Wide("dest\\file.txt"), "old");
  // Both read-only: the old file is still replaced, and the copy is not read-only.
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("dest\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  std::string err;
  ASSERT_TRUE(fs->SetFileTime(dir.At("new.txt"), 1600000000, &err)) << err;
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("new.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const CopyOutcome outcome = fs->CopyFile(
      dir.At("new.txt"), dir.At("dest\\file.txt"), CopyTarget::kReplace,
      [&](std::int64_t total, std::int64_t done) {
        calls.emplace_back(total, done);
        return true;
      },
      &err);
  ASSERT_EQ(outcome, CopyOutcome::kCopied) << err;
  EXPECT_EQ(ReadBytes(dir.Wide("dest\\file.txt")), "the new content");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{15}, std::int64_t{0}));
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{15}, std::int64_t{15}));
  EXPECT_EQ(Names(dir, "dest"), std::vector<std::string>{"file.txt"});  // no temporary left
  bool read_only = true;
  ASSERT_TRUE(fs->IsReadOnly(dir.At("dest\\file.txt"), &read_only, &err)) << err;
  EXPECT_FALSE(read_only);  // a copy is never read-only
  std::int64_t mtime = 0;
  fs->ListFolder(
      dir.At("dest"),
      [&](const DirItem& item) {
        mtime = item.mtime_sec;
        return true;
      },
      &err);
  EXPECT_EQ(mtime, 1600000000);
}

TEST(WindowsFileSystem, CopyMakesTheMissingFolders) {
  WinTempDir dir;
  WriteBytes(dir.Wide("a.txt"), "a");
  std::string err;
  ASSERT_EQ(FileSystem::Default()->CopyFile(dir.At("a.txt"), dir.At("x\\y\\z\\a.txt"),
                                            CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(ReadBytes(dir.Wide("x\\y\\z\\a.txt")), "a");
}

struct CancelCase {
  const char* name;
  int cancel_at_call;  // the progress call that answers false (0: the first, before any data)
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// Every copy test of this kind runs with both ways of copying: CopyFileExW and the chunked copy.
class WindowsCopyWay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetCopyFileExDisabledForTesting(!GetParam()); }
  void TearDown() override { SetCopyFileExDisabledForTesting(false); }
  static bool BySystem() { return GetParam(); }
};

std::string WayName(bool by_system) { return by_system ? "CopyFileExW" : "Chunked"; }

// Wine's CopyFileExW (Wine 8) never calls its progress routine and ignores its cancel flag: the
// copy reports only the call before it and the one at its end.
constexpr char kWineCopyEx[] = "Wine's CopyFileExW calls no progress routine between start and end";

class WindowsCancelledCopy : public ::testing::TestWithParam<std::tuple<CancelCase, bool>> {
 protected:
  void SetUp() override { SetCopyFileExDisabledForTesting(!std::get<1>(GetParam())); }
  void TearDown() override { SetCopyFileExDisabledForTesting(false); }
};

TEST_P(WindowsCancelledCopy, LeavesTheOldFileAndNoTemporary) {
  const auto& [c, by_system] = GetParam();
  if (by_system && UnderWine() && c.cancel_at_call >= 2) GTEST_SKIP() << kWineCopyEx;
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  // Three chunks of the chunked copy (4 MiB each, the last one shorter).
  WriteBytes(dir.Wide("big.bin"), std::string((9u << 20) + 17, 'x'));
  WriteBytes(dir.Wide("big-old.bin"), "old");
  int call = 0;
  std::string err;
  const CopyOutcome outcome = fs->CopyFile(
      dir.At("big.bin"), dir.At("big-old.bin"), CopyTarget::kReplace,
      [&](std::int64_t, std::int64_t) { return call++ != c.cancel_at_call; }, &err);
  EXPECT_EQ(outcome, CopyOutcome::kCancelled);
  EXPECT_EQ(ReadBytes(dir.Wide("big-old.bin")), "old");
  EXPECT_EQ(Names(dir, ""), (std::vector<std::string>{"big-old.bin", "big.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Calls, WindowsCancelledCopy,
                         ::testing::Combine(::testing::Values(CancelCase{"BeforeAnyData", 0},
                                                              CancelCase{"AfterTheFirstChunk", 1},
                                                              CancelCase{"AfterTheSecondChunk", 2}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  WayName(std::get<1>(info.param));
                         });

// Progress starts at (total, 0), never goes back and ends at (total, total); the chunked copy
// reports every 4 MiB chunk, CopyFileExW every chunk of its own.
TEST_P(WindowsCopyWay, ProgressGoesFromNothingToTheWholeFile) {
  WinTempDir dir;
  const std::int64_t size = (9 << 20) + 17;
  WriteBytes(dir.Wide("big.bin"), std::string(static_cast<std::size_t>(size), 'y'));
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  std::string err;
  ASSERT_EQ(FileSystem::Default()->CopyFile(
                dir.At("big.bin"), dir.At("copy.bin"), CopyTarget::kNew,
                [&](std::int64_t total, std::int64_t done) {
                  calls.emplace_back(total, done);
                  return true;
                },
                &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(ReadBytes(dir.Wide("copy.bin")).size(), static_cast<std::size_t>(size));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(size, std::int64_t{0}));
  EXPECT_EQ(calls.back(), std::make_pair(size, size));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, size);
    EXPECT_GE(calls[i].second, calls[i - 1].second);
  }
  if (!BySystem()) {
    EXPECT_EQ(calls.size(), 4u);  // before, and after each of the three chunks
  } else if (UnderWine()) {
    std::cout << kWineCopyEx << ": " << calls.size() << " calls\n";
  } else {
    EXPECT_GT(calls.size(), 2u);
  }
  EXPECT_EQ(Names(dir, ""), (std::vector<std::string>{"big.bin", "copy.bin"}));
}

// Both ways replace an old read-only file, make a copy that is not read-only and keep the
// source's last-write time.
TEST_P(WindowsCopyWay, ReplacesAReadOnlyFileWithAWritableCopy) {
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(dir.Wide("new.txt"), "the new content");
  WriteBytes(dir.Wide("old.txt"), "old");
  std::string err;
  ASSERT_TRUE(fs->SetFileTime(dir.At("new.txt"), 1600000000, &err)) << err;
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("new.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("old.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(fs->CopyFile(dir.At("new.txt"), dir.At("old.txt"), CopyTarget::kReplace, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_EQ(ReadBytes(dir.Wide("old.txt")), "the new content");
  bool read_only = true;
  ASSERT_TRUE(fs->IsReadOnly(dir.At("old.txt"), &read_only, &err)) << err;
  EXPECT_FALSE(read_only);
  std::map<std::string, std::int64_t> times;
  fs->ListFolder(
      dir.At(""),
      [&](const DirItem& item) {
        times[std::string(item.name)] = item.mtime_sec;
        return true;
      },
      &err);
  EXPECT_EQ(times, (std::map<std::string, std::int64_t>{{"new.txt", 1600000000},
                                                        {"old.txt", 1600000000}}));
}

// ---- new and replaced targets ----

// What stands at dest\f.txt before a copy or a move there (or appears while a copy is made).
enum class AtTarget { kNothing, kFile, kFileInOtherLetters, kFolder };

const char* AtTargetName(AtTarget at) {
  switch (at) {
    case AtTarget::kNothing:
      return "nothing";
    case AtTarget::kFile:
      return "a file";
    case AtTarget::kFileInOtherLetters:
      return "the name in other letters";
    case AtTarget::kFolder:
      return "a folder";
  }
  return "?";
}

const char* TargetName(CopyTarget target) { return target == CopyTarget::kNew ? "new" : "replace"; }

// What dest\f.txt reads when a folder stands there: its inner file's content.
constexpr char kFolderThere[] = "<folder>";

// Puts at dest\f.txt in dir (dest exists) what at says: a file holding "old" by that name or by
// F.TXT, or a folder of that name holding inner.txt.
void MakeAtTarget(const WinTempDir& dir, AtTarget at) {
  switch (at) {
    case AtTarget::kNothing:
      return;
    case AtTarget::kFile:
      WriteBytes(dir.Wide("dest\\f.txt"), "old");
      return;
    case AtTarget::kFileInOtherLetters:
      WriteBytes(dir.Wide("dest\\F.TXT"), "old");
      return;
    case AtTarget::kFolder:
      ASSERT_TRUE(CreateDirectoryW(dir.Wide("dest\\f.txt").c_str(), nullptr));
      WriteBytes(dir.Wide("dest\\f.txt\\inner.txt"), "inner");
      return;
  }
}

// dest holds one entry, listed as listed (when null: f.txt in any letters) and reading content
// at dest\f.txt (kFolderThere: a folder whose inner file is there), and no temporary file.
void ExpectDest(const WinTempDir& dir, const char* listed, const char* content) {
  std::vector<std::string> names = Names(dir, "dest");
  if (listed) {
    EXPECT_EQ(names, std::vector<std::string>{listed});
  } else {
    ASSERT_EQ(names.size(), 1u);
    std::string lower = names.front();
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower, "f.txt");
  }
  if (std::string_view(content) == kFolderThere) {
    EXPECT_EQ(ReadBytes(dir.Wide("dest\\f.txt\\inner.txt")), "inner");
  } else {
    EXPECT_EQ(ReadBytes(dir.Wide("dest\\f.txt")), content);
  }
}

// A new target is never written over, whatever holds its name (under other letters too) and
// whether it stood there before the copy or appeared while it was made: the copy ends
// kTargetExists and leaves nothing behind. A replaced target is the file there, or the name
// alone when nothing is; a folder is never replaced.
TEST_P(WindowsCopyWay, ACopyTakesItsNameAsItsTargetKindSays) {
  struct Case {
    CopyTarget target;
    AtTarget at;
    CopyOutcome outcome;
    // dest's one entry afterwards (null: f.txt in letters of the system's choice)
    const char* listed;
    const char* content;
  };
  const Case cases[] = {
      {CopyTarget::kNew, AtTarget::kNothing, CopyOutcome::kCopied, "f.txt", "new"},
      {CopyTarget::kNew, AtTarget::kFile, CopyOutcome::kTargetExists, "f.txt", "old"},
      {CopyTarget::kNew, AtTarget::kFileInOtherLetters, CopyOutcome::kTargetExists, "F.TXT", "old"},
      {CopyTarget::kNew, AtTarget::kFolder, CopyOutcome::kTargetExists, "f.txt", kFolderThere},
      {CopyTarget::kReplace, AtTarget::kNothing, CopyOutcome::kCopied, "f.txt", "new"},
      {CopyTarget::kReplace, AtTarget::kFile, CopyOutcome::kCopied, "f.txt", "new"},
      {CopyTarget::kReplace, AtTarget::kFileInOtherLetters, CopyOutcome::kCopied, nullptr, "new"},
      {CopyTarget::kReplace, AtTarget::kFolder, CopyOutcome::kFailed, "f.txt", kFolderThere},
  };
  for (const Case& c : cases) {
    for (const bool during : {false, true}) {
      if (during && c.at == AtTarget::kNothing) continue;
      SCOPED_TRACE(std::string(TargetName(c.target)) + ", " + AtTargetName(c.at) +
                   (during ? " appearing during the copy" : " there before"));
      WinTempDir dir;
      WriteBytes(dir.Wide("src.txt"), "new");
      ASSERT_TRUE(CreateDirectoryW(dir.Wide("dest").c_str(), nullptr));
      if (!during) MakeAtTarget(dir, c.at);
      bool made = !during;
      std::string err;
      const CopyOutcome outcome = FileSystem::Default()->CopyFile(
          dir.At("src.txt"), dir.At("dest\\f.txt"), c.target,
          [&](std::int64_t, std::int64_t) {
            if (!made) MakeAtTarget(dir, c.at);
            made = true;
            return true;
          },
          &err);
      ASSERT_TRUE(made);
      EXPECT_EQ(outcome, c.outcome) << err;
      if (c.outcome == CopyOutcome::kTargetExists) {
        EXPECT_EQ(err, ErrnoText(EEXIST));
      }
      if (c.outcome == CopyOutcome::kFailed) {
        EXPECT_FALSE(err.empty());
      }
      ExpectDest(dir, c.listed, c.content);
      EXPECT_EQ(ReadBytes(dir.Wide("src.txt")), "new");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowsCopyWay, ::testing::Bool(),
                         [](const auto& info) { return WayName(info.param); });

TEST(WindowsFileSystem, CopyOfAVanishedSourceSaysSo) {
  WinTempDir dir;
  std::string err;
  EXPECT_EQ(FileSystem::Default()->CopyFile(dir.At("gone.txt"), dir.At("to.txt"), CopyTarget::kNew,
                                            {}, &err),
            CopyOutcome::kVanished);
  EXPECT_TRUE(Names(dir, "").empty());
}

// A move to a new target never replaces what holds its name, under any letters, and fails with
// ErrnoText(EEXIST), the text the engine tells that case by; a move that replaces takes the
// place of a file, never of a folder.
TEST(WindowsFileSystem, AMoveReplacesOnlyWhatItsTargetKindAllows) {
  struct Case {
    CopyTarget target;
    AtTarget at;
    bool moved;
    // dest's one entry afterwards (null: f.txt in letters of the system's choice)
    const char* listed;
    const char* content;
  };
  const Case cases[] = {
      {CopyTarget::kNew, AtTarget::kNothing, true, "f.txt", "moved"},
      {CopyTarget::kNew, AtTarget::kFile, false, "f.txt", "old"},
      {CopyTarget::kNew, AtTarget::kFileInOtherLetters, false, "F.TXT", "old"},
      {CopyTarget::kNew, AtTarget::kFolder, false, "f.txt", kFolderThere},
      {CopyTarget::kReplace, AtTarget::kNothing, true, "f.txt", "moved"},
      {CopyTarget::kReplace, AtTarget::kFile, true, "f.txt", "moved"},
      {CopyTarget::kReplace, AtTarget::kFileInOtherLetters, true, nullptr, "moved"},
      {CopyTarget::kReplace, AtTarget::kFolder, false, "f.txt", kFolderThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TargetName(c.target)) + ", " + AtTargetName(c.at));
    WinTempDir dir;
    WriteBytes(dir.Wide("m.txt"), "moved");
    ASSERT_TRUE(CreateDirectoryW(dir.Wide("dest").c_str(), nullptr));
    MakeAtTarget(dir, c.at);
    std::string err;
    const bool ok =
        FileSystem::Default()->MoveFile(dir.At("m.txt"), dir.At("dest\\f.txt"), c.target, &err);
    EXPECT_EQ(ok, c.moved) << err;
    if (!c.moved && c.target == CopyTarget::kNew) {
      EXPECT_EQ(err, ErrnoText(EEXIST));
    }
    if (!c.moved) {
      EXPECT_FALSE(err.empty());
    }
    ExpectDest(dir, c.listed, c.content);
    EXPECT_EQ(ReadBytes(dir.Wide("m.txt")), c.moved ? "<missing>" : "moved");
  }
}

// ---- letter case ----

// Turns on NTFS's per-folder case sensitivity for the empty folder at path. False where the
// system cannot (Windows without the Windows Subsystem for Linux's support, Wine) or does not
// say afterwards that it is on.
bool MakeCaseSensitive(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILE_CASE_SENSITIVE_INFORMATION, FileCaseSensitiveInformation and
  // FILE_CS_FLAG_CASE_SENSITIVE_DIR, which MinGW's headers lack.
  struct {
    ULONG Flags;
  } info{1};
  const auto kCaseSensitiveInformation = static_cast<FILE_INFORMATION_CLASS>(71);
  IO_STATUS_BLOCK io{};
  bool on = NtSetInformationFile(h, &io, &info, sizeof info, kCaseSensitiveInformation) >= 0;
  info.Flags = 0;
  on = on && NtQueryInformationFile(h, &io, &info, sizeof info, kCaseSensitiveInformation) >= 0 &&
       (info.Flags & 1) != 0;
  CloseHandle(h);
  return on;
}

// The probe tells how the folder itself treats letter case, and leaves nothing behind; where its
// file cannot be made, nothing is known.
TEST(WindowsFileSystem, TheCaseProbeFindsOutHowAFolderTreatsLetterCase) {
  enum class Made { kFolder, kCaseSensitiveFolder, kFile, kNothing };
  struct Case {
    const char* name;
    const char* rel;
    Made made;
    CaseProbe expected;
  };
  const Case cases[] = {
      {"the root", "", Made::kNothing, {true, true, true}},
      {"a folder below the root", "sub", Made::kFolder, {true, true, true}},
      {"a case-sensitive folder", "exact", Made::kCaseSensitiveFolder, {true, false, false}},
      {"a missing folder", "missing", Made::kNothing, {false, false, false}},
      {"a file", "file.txt", Made::kFile, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinTempDir dir;
    if (c.made == Made::kFile) WriteBytes(dir.Wide(c.rel), "a file");
    if (c.made == Made::kFolder || c.made == Made::kCaseSensitiveFolder) {
      ASSERT_TRUE(CreateDirectoryW(dir.Wide(c.rel).c_str(), nullptr));
    }
    if (c.made == Made::kCaseSensitiveFolder && !MakeCaseSensitive(dir.Wide(c.rel))) {
      std::cout << "no case-sensitive folders here" << (UnderWine() ? " (Wine)" : "")
                << ": that case is left out\n";
      continue;
    }
    const std::vector<std::string> before = Names(dir, "");
    const CaseProbe probe = FileSystem::Default()->ProbeLetterCase(dir.At(c.rel));
    EXPECT_EQ(probe.known, c.expected.known);
    EXPECT_EQ(probe.folds_ascii, c.expected.folds_ascii);
    EXPECT_EQ(probe.folds_unicode, c.expected.folds_unicode);
    EXPECT_EQ(Names(dir, ""), before);
    if (c.made == Made::kFolder || c.made == Made::kCaseSensitiveFolder) {
      EXPECT_TRUE(Names(dir, c.rel).empty());
    }
  }
}

// ---- item numbers ----

// The listing gives each item the number the system gives the open item (its file index).
TEST(WindowsFileSystem, ListingGivesEachItemItsNumberOnTheVolume) {
  WinTempDir dir;
  WriteBytes(dir.Wide("a.txt"), "a");
  WriteBytes(dir.Wide("b.txt"), "b");
  ASSERT_TRUE(CreateDirectoryW(dir.Wide("sub").c_str(), nullptr));
  std::map<std::string, std::uint64_t> listed;
  std::string err;
  ASSERT_TRUE(FileSystem::Default()->ListFolder(
      dir.At(""),
      [&](const DirItem& item) {
        listed[std::string(item.name)] = item.inode;
        return true;
      },
      &err))
      << err;
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& [name, inode] : listed) {
    SCOPED_TRACE(name);
    HANDLE h = CreateFileW(dir.Wide(name).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    EXPECT_NE(inode, 0u);
    EXPECT_EQ(inode, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  }
}

// ---- long paths ----

TEST(WindowsFileSystem, PathsLongerThanMaxPathWork) {
  WinTempDir dir;
  FileSystem* fs = FileSystem::Default();
  std::string rel;
  for (int i = 0; i < 12; ++i) rel += (rel.empty() ? "" : "\\") + std::string(40, 'a' + i);
  ASSERT_GT(dir.path().size() + rel.size(), 2u * MAX_PATH);
  std::string err;
  ASSERT_TRUE(fs->CreateFolders(dir.At(rel), &err)) << err;
  WriteBytes(dir.Wide("short.txt"), "deep");
  const std::string file_rel = rel + "\\file.txt";
  ASSERT_EQ(fs->CopyFile(dir.At("short.txt"), dir.At(file_rel), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied)
      << err;
  ItemKind kind;
  ASSERT_TRUE(fs->Lookup(dir.At(file_rel), &kind, &err)) << err;
  EXPECT_EQ(kind, ItemKind::kFile);
  EXPECT_EQ(Names(dir, rel), std::vector<std::string>{"file.txt"});
  auto in = fs->OpenForRead(dir.At(file_rel), &err);
  ASSERT_TRUE(in) << err;
  char buf[16];
  EXPECT_EQ(in->Read(buf, sizeof buf, &err), 4);
  in.reset();
  const std::string moved_rel = rel + "\\moved.txt";
  ASSERT_TRUE(fs->MoveFile(dir.At(file_rel), dir.At(moved_rel), CopyTarget::kNew, &err)) << err;
  ASSERT_TRUE(fs->DeleteFile(dir.At(moved_rel), &err)) << err;
  ASSERT_TRUE(fs->RemoveFolder(dir.At(rel), &err)) << err;
}

// ---- reparse points ----

TEST(WindowsFileSystem, AReparsePointBelowARootIsNeverEnteredOrWrittenThrough) {
  WinTempDir dir;
  WinTempDir elsewhere;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(elsewhere.Wide("outside.txt"), "outside");
  if (!CreateSymbolicLinkW(
          dir.Wide("link").c_str(), Widen(elsewhere.path()).c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (Windows error " << GetLastError() << ")";
  }
  // Wine 8 makes the link but does not report it as a reparse point, so it cannot show what
  // this test is about; Windows does.
  const DWORD attributes = GetFileAttributesW(dir.Wide("link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "the system does not report the link as a reparse point (attributes "
                 << attributes << (UnderWine() ? ", Wine" : "") << ")";
  }
  std::map<std::string, ItemKind> kinds;
  std::string err;
  ASSERT_TRUE(fs->ListFolder(
      dir.At(""),
      [&](const DirItem& item) {
        kinds[std::string(item.name)] = item.kind;
        return true;
      },
      &err))
      << err;
  EXPECT_EQ(kinds["link"], ItemKind::kSymlink);

  WriteBytes(dir.Wide("in.txt"), "inside");
  EXPECT_NE(fs->CopyFile(dir.At("in.txt"), dir.At("link\\in.txt"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied);
  EXPECT_FALSE(fs->CreateFolders(dir.At("link\\made"), &err));
  EXPECT_FALSE(fs->DeleteFile(dir.At("link\\outside.txt"), &err));
  EXPECT_FALSE(fs->ListFolder(
      dir.At("link"), [](const DirItem&) { return true; }, &err));
  EXPECT_EQ(Names(elsewhere, ""), std::vector<std::string>{"outside.txt"});
  // Deleting the link removes the link, never what it leads to.
  ASSERT_TRUE(fs->DeleteFile(dir.At("link"), &err)) << err;
  EXPECT_EQ(ReadBytes(elsewhere.Wide("outside.txt")), "outside");
}

// The walk below a root keeps each level it checked open, and the operation at its end names the
// item relative to the last of them: a folder renamed away and replaced between the walk and the
// use cannot redirect the operation into its replacement. On Windows the replacement would be a
// junction leading outside the root; Wine can make no junction, so a plain folder stands in for
// it, which shows the same thing. Wine opens relative to the handle but deletes on close and
// renames by the name the folder had when it was opened: there a deletion or a copy into the
// renamed folder does not happen (or fails), and only the part that matters for safety shows,
// that nothing happens in the replacement.
TEST(WindowsFileSystem, AFolderSwappedAfterTheWalkCannotRedirectTheOperation) {
  struct Case {
    const char* name;
    std::function<bool(FileSystem*, const WinTempDir&, std::string*)> op;
    std::string checked_after;  // a\f.txt in the folder that was walked, after the operation
    bool by_name_under_wine;    // Wine finishes it by the folder's old name
  };
  const Case cases[] = {
      {"delete",
       [](FileSystem* fs, const WinTempDir& d, std::string* err) {
         return fs->DeleteFile(d.At("a\\f.txt"), err);
       },
       "<missing>", true},
      {"copy",
       [](FileSystem* fs, const WinTempDir& d, std::string* err) {
         return fs->CopyFile(d.At("source.txt"), d.At("a\\f.txt"), CopyTarget::kReplace, {}, err) ==
                CopyOutcome::kCopied;
       },
       "source", true},
      {"open for reading",
       [](FileSystem* fs, const WinTempDir& d, std::string* err) {
         auto in = fs->OpenForRead(d.At("a\\f.txt"), err);
         char buf[16];
         return in && in->Read(buf, sizeof buf, err) == 7 && std::string(buf, 7) == "checked";
       },
       "checked", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinTempDir dir;
    ASSERT_TRUE(CreateDirectoryW(dir.Wide("a").c_str(), nullptr));
    WriteBytes(dir.Wide("a\\f.txt"), "checked");
    WriteBytes(dir.Wide("source.txt"), "source");
    bool swapped = false;
    SetAfterWalkHookForTesting([&](const TreePath& item) {
      if (swapped || item.rel != "a\\f.txt") return;
      swapped = MoveFileExW(dir.Wide("a").c_str(), dir.Wide("walked").c_str(), 0) &&
                CreateDirectoryW(dir.Wide("a").c_str(), nullptr);
      WriteBytes(dir.Wide("a\\f.txt"), "swapped in");
    });
    std::string err;
    const bool ok = c.op(FileSystem::Default(), dir, &err);
    SetAfterWalkHookForTesting({});
    ASSERT_TRUE(swapped) << "the walked folder could not be renamed while open";
    EXPECT_EQ(ReadBytes(dir.Wide("a\\f.txt")), "swapped in");
    EXPECT_EQ(Names(dir, "a"), std::vector<std::string>{"f.txt"});
    if (c.by_name_under_wine && UnderWine()) continue;
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(ReadBytes(dir.Wide("walked\\f.txt")), c.checked_after);
  }
}

// A junction at link leading to the folder target (an absolute path), made by setting its
// reparse data. False with the system's error code in *code when the system refuses.
bool MakeJunction(const std::wstring& link, const std::wstring& target, DWORD* code) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) {
    *code = GetLastError();
    return false;
  }
  const std::wstring substitute = L"\\??\\" + target;
  const USHORT sub_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  const USHORT print_bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
  // Tag, data length, reserved; then the four name fields; then both names, each with its NUL.
  std::vector<char> data(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  const USHORT data_length = static_cast<USHORT>(data.size() - 8);
  const USHORT fields[4] = {0, sub_bytes, static_cast<USHORT>(sub_bytes + 2), print_bytes};
  std::memcpy(data.data(), &tag, 4);
  std::memcpy(data.data() + 4, &data_length, 2);
  std::memcpy(data.data() + 8, fields, 8);
  std::memcpy(data.data() + 16, substitute.data(), sub_bytes);
  std::memcpy(data.data() + 16 + sub_bytes + 2, target.data(), print_bytes);
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD n = 0;
  const bool ok = h != INVALID_HANDLE_VALUE &&
                  DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                                  static_cast<DWORD>(data.size()), nullptr, 0, &n, nullptr);
  *code = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A symbolic link is copied as a link with the same text, never as what it leads to; the copy
// replaces a file at the target like any copy.
TEST(WindowsFileSystem, ASymbolicLinkIsCopiedAsALink) {
  WinTempDir src, dst;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(src.Wide("target.txt"), "target");
  if (!CreateSymbolicLinkW(src.Wide("link").c_str(), L"target.txt",
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (Windows error " << GetLastError() << ")";
  }
  if (!IsReparsePoint(src.Wide("link"))) {
    GTEST_SKIP() << "the system does not report the link as a reparse point"
                 << (UnderWine() ? " (Wine)" : "");
  }
  WriteBytes(dst.Wide("link"), "an older file");
  std::string err;
  const CopyOutcome outcome =
      fs->CopyFile(src.At("link"), dst.At("link"), CopyTarget::kReplace, {}, &err);
  if (outcome == CopyOutcome::kFailed) {
    // Without the right to make links (no developer mode, no privilege) that one file fails with
    // the system's reason, and the old file stays.
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(ReadBytes(dst.Wide("link")), "an older file");
    GTEST_SKIP() << "links may not be made here: " << err;
  }
  ASSERT_EQ(outcome, CopyOutcome::kCopied) << err;
  EXPECT_TRUE(IsReparsePoint(dst.Wide("link")));
  EXPECT_EQ(fs::read_symlink(dst.Wide("link")).wstring(), L"target.txt");
  EXPECT_EQ(Names(dst, ""), std::vector<std::string>{"link"}) << "no temporary file left";
}

TEST(WindowsFileSystem, AJunctionIsCopiedAsAJunction) {
  WinTempDir src, dst, elsewhere;
  FileSystem* fs = FileSystem::Default();
  WriteBytes(elsewhere.Wide("outside.txt"), "outside");
  DWORD code = 0;
  if (!MakeJunction(src.Wide("junction"), Widen(elsewhere.path()), &code)) {
    GTEST_SKIP() << "no junctions here (Windows error " << code << ")"
                 << (UnderWine() ? ": Wine 8 does not set mount point reparse data" : "");
  }
  ASSERT_TRUE(IsReparsePoint(src.Wide("junction")));
  std::string err;
  ASSERT_EQ(fs->CopyFile(src.At("junction"), dst.At("sub\\junction"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied)
      << err;
  EXPECT_TRUE(IsReparsePoint(dst.Wide("sub\\junction")));
  // The copy leads where the original does; nothing of what it leads to was copied.
  EXPECT_EQ(ReadBytes(dst.Wide("sub\\junction\\outside.txt")), "outside");
  EXPECT_EQ(Names(dst, "sub"), std::vector<std::string>{"junction"});
  EXPECT_EQ(Names(elsewhere, ""), std::vector<std::string>{"outside.txt"});
}

// Folders that a copy makes take the source folders' read-only, hidden and system attributes;
// folders that exist already keep theirs.
TEST(WindowsFileSystem, MadeFoldersTakeTheSourceFoldersAttributes) {
  WinTempDir src, dst;
  FileSystem* fs = FileSystem::Default();
  ASSERT_TRUE(CreateDirectoryW(src.Wide("plain").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(src.Wide("plain\\marked").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(src.Wide("plain\\marked\\inner").c_str(), nullptr));
  WriteBytes(src.Wide("plain\\marked\\inner\\f.txt"), "f");
  const DWORD marked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(src.Wide("plain\\marked").c_str(), marked));
  // Wine keeps hidden and system on a folder but not read-only: the test checks what the file
  // system keeps.
  const DWORD kept = GetFileAttributesW(src.Wide("plain\\marked").c_str()) & marked;
  if (kept == 0) GTEST_SKIP() << "the file system keeps none of these attributes on a folder";
  if (kept != marked) std::cout << "kept attributes: " << kept << " of " << marked << "\n";
  ASSERT_TRUE(CreateDirectoryW(dst.Wide("plain").c_str(), nullptr));  // exists already
  std::string err;
  ASSERT_EQ(fs->CopyFile(src.At("plain\\marked\\inner\\f.txt"),
                         dst.At("plain\\marked\\inner\\f.txt"), CopyTarget::kNew, {}, &err),
            CopyOutcome::kCopied)
      << err;
  auto attributes = [&](const char* rel) {
    return GetFileAttributesW(dst.Wide(rel).c_str()) & marked;
  };
  EXPECT_EQ(attributes("plain"), 0u);
  EXPECT_EQ(attributes("plain\\marked"), kept);
  EXPECT_EQ(attributes("plain\\marked\\inner"), 0u);
  EXPECT_EQ(ReadBytes(dst.Wide("plain\\marked\\inner\\f.txt")), "f");
  // CreateFolders itself, level by level against the like tree; a like tree with fewer levels
  // gives the deeper ones nothing.
  const TreePath like = src.At("plain\\marked");
  ASSERT_TRUE(fs->CreateFolders(dst.At("a\\b\\c"), &err, &like)) << err;
  EXPECT_EQ(attributes("a"), 0u);
  EXPECT_EQ(attributes("a\\b"), kept);
  EXPECT_EQ(attributes("a\\b\\c"), 0u);
}

// ---- profile files ----

// A save replaces the file with a complete new one that keeps the old one's attributes, a
// read-only file included (which Windows would not let a rename replace).
TEST(WindowsProfileFile, ASaveKeepsTheReplacedFilesAttributes) {
  WinTempDir dir;
  const std::string path = JoinPath(dir.path(), "p.ini");
  IniFile ini;
  ini.Set("S", "k", "v");
  std::string err;
  ASSERT_TRUE(ini.Save(path, &err)) << err;
  const DWORD marked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("p.ini").c_str(), marked));
  const DWORD kept = GetFileAttributesW(dir.Wide("p.ini").c_str()) & marked;
  ASSERT_NE(kept & FILE_ATTRIBUTE_READONLY, 0u);
  ini.Set("S", "k", "w");
  ASSERT_TRUE(ini.Save(path, &err)) << err;
  EXPECT_EQ(ReadBytes(dir.Wide("p.ini")), "[S]\r\nk=w\r\n");
  EXPECT_EQ(GetFileAttributesW(dir.Wide("p.ini").c_str()) & marked, kept);
  EXPECT_EQ(Names(dir, ""), std::vector<std::string>{"p.ini"}) << "no temporary file left";
}

// A save through a symbolic link writes the file it leads to (a relative link from the link's
// folder) and leaves the link a link.
TEST(WindowsProfileFile, ASaveThroughALinkWritesItsTarget) {
  WinTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(dir.Wide("real").c_str(), nullptr));
  WriteBytes(dir.Wide("real\\p.ini"), "[S]\r\nk=v\r\n");
  ASSERT_TRUE(SetFileAttributesW(dir.Wide("real\\p.ini").c_str(), FILE_ATTRIBUTE_HIDDEN));
  if (!CreateSymbolicLinkW(dir.Wide("link.ini").c_str(), L"real\\p.ini",
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (Windows error " << GetLastError() << ")";
  }
  if (!IsReparsePoint(dir.Wide("link.ini"))) {
    GTEST_SKIP() << "the system does not report the link as a reparse point"
                 << (UnderWine() ? " (Wine)" : "");
  }
  IniFile ini;
  ini.Set("S", "k", "w");
  std::string err;
  ASSERT_TRUE(ini.Save(JoinPath(dir.path(), "link.ini"), &err)) << err;
  EXPECT_TRUE(IsReparsePoint(dir.Wide("link.ini")));
  EXPECT_EQ(ReadBytes(dir.Wide("real\\p.ini")), "[S]\r\nk=w\r\n");
  EXPECT_NE(GetFileAttributesW(dir.Wide("real\\p.ini").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Names(dir, "real"), std::vector<std::string>{"p.ini"});
}

// ---- share connector ----

struct CodeCase {
  const char* name;
  DWORD code;
  TShareResult result;
  const char* reason;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class WindowsShareResult : public ::testing::TestWithParam<CodeCase> {};

TEST_P(WindowsShareResult, MapsAsTheTableSays) {
  std::string reason = "stale";
  EXPECT_EQ(MapShareResult(GetParam().code, &reason), GetParam().result);
  EXPECT_EQ(reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsShareResult,
    ::testing::Values(CodeCase{"NoError", 0, TShareResult::Connected, ""},
                      CodeCase{"AlreadyAssigned", 85, TShareResult::AlreadyAssigned, ""},
                      CodeCase{"AccessDenied", 5, TShareResult::AuthFailed,
                               "access denied for this account"},
                      CodeCase{"LogonFailure", 1326, TShareResult::AuthFailed,
                               "logon failed (wrong username or password)"},
                      CodeCase{"CredentialConflict", 1219, TShareResult::CredentialConflict,
                               "the server is already connected with different credentials"},
                      CodeCase{"BadNetPath", 53, TShareResult::Failed,
                               "the share was not found or is unreachable"},
                      CodeCase{"BadNetName", 67, TShareResult::Failed,
                               "the share was not found or is unreachable"},
                      CodeCase{"NoNetOrBadPath", 1203, TShareResult::Failed,
                               "the share was not found or is unreachable"},
                      CodeCase{"NoNetwork", 1222, TShareResult::Failed, "Windows error 1222"},
                      CodeCase{"LargeCodeIsUnsigned", 0xFFFFFFFFu, TShareResult::Failed,
                               "Windows error 4294967295"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the fake networking calls were given.
struct SeenCall {
  DWORD type = 0;
  bool local_name_null = false;
  bool provider_null = false;
  std::wstring remote, password, user, cancelled;
  bool password_null = true, user_null = true;
  DWORD flags = 0xFFFF, cancel_flags = 0xFFFF;
  BOOL force = FALSE;
};
SeenCall g_seen;
DWORD g_answer = 0;

DWORD WINAPI FakeAdd(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags) {
  g_seen.type = resource->dwType;
  g_seen.local_name_null = resource->lpLocalName == nullptr;
  g_seen.provider_null = resource->lpProvider == nullptr;
  g_seen.remote = resource->lpRemoteName;
  g_seen.password_null = password == nullptr;
  g_seen.user_null = user == nullptr;
  if (password) g_seen.password = password;
  if (user) g_seen.user = user;
  g_seen.flags = flags;
  return g_answer;
}

DWORD WINAPI FakeCancel(LPCWSTR name, DWORD flags, BOOL force) {
  g_seen.cancelled = name;
  g_seen.cancel_flags = flags;
  g_seen.force = force;
  return g_answer;
}

TEST(WindowsShareConnector, ConnectsATemporaryDiskConnectionWithoutADriveLetter) {
  g_seen = SeenCall{};
  g_answer = ERROR_LOGON_FAILURE;
  auto connector = MakeWNetShareConnector(WNetCalls{&FakeAdd, &FakeCancel});
  std::string reason;
  EXPECT_EQ(connector->AddShareConnection("\\\\server\\d\xC3\xA4ta", "", "", &reason),
            TShareResult::AuthFailed);
  EXPECT_EQ(reason, "logon failed (wrong username or password)");
  EXPECT_EQ(g_seen.type, static_cast<DWORD>(RESOURCETYPE_DISK));
  EXPECT_TRUE(g_seen.local_name_null);
  EXPECT_TRUE(g_seen.provider_null);
  EXPECT_EQ(g_seen.remote, L"\\\\server\\d\u00E4ta");
  // Empty user name and password are empty texts, never missing ones.
  EXPECT_FALSE(g_seen.user_null);
  EXPECT_FALSE(g_seen.password_null);
  EXPECT_EQ(g_seen.flags, static_cast<DWORD>(CONNECT_TEMPORARY));

  g_answer = NO_ERROR;
  EXPECT_EQ(connector->AddShareConnection("\\\\server\\data", "DOMAIN\\me", "p\xC3\xA4ss", &reason),
            TShareResult::Connected);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(g_seen.user, L"DOMAIN\\me");
  EXPECT_EQ(g_seen.password, L"p\u00E4ss");
}

TEST(WindowsShareConnector, CancelsByForceAndSucceedsOnlyOnNoError) {
  auto connector = MakeWNetShareConnector(WNetCalls{&FakeAdd, &FakeCancel});
  g_seen = SeenCall{};
  g_answer = NO_ERROR;
  EXPECT_TRUE(connector->CancelShareConnection("\\\\server\\data"));
  EXPECT_EQ(g_seen.cancelled, L"\\\\server\\data");
  EXPECT_EQ(g_seen.cancel_flags, 0u);
  EXPECT_TRUE(g_seen.force);
  g_answer = ERROR_OPEN_FILES;
  EXPECT_FALSE(connector->CancelShareConnection("\\\\server\\data"));
}

TEST(WindowsShareConnector, TheSystemCallsAnswer) {
  std::string reason;
  const TShareResult result = ShareConnector::Default()->AddShareConnection(
      "\\\\zemlo-no-such-host.invalid\\share", "user", "password", &reason);
  EXPECT_EQ(result, TShareResult::Failed);
  if (UnderWine()) {
    // Wine has no network provider: every connection attempt is ERROR_NO_NETWORK.
    EXPECT_EQ(reason, "Windows error 1222");
  } else {
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_FALSE(
      ShareConnector::Default()->CancelShareConnection("\\\\zemlo-no-such-host.invalid\\share"));
}

// ---- MD5 through CNG ----

struct Md5Case {
  const char* name;
  std::string input;
  const char* hex;
};

void PrintTo(const Md5Case& c, std::ostream* os) { *os << c.name; }

class WindowsMd5 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(WindowsMd5, MatchesTheReferenceDigest) {
  EXPECT_EQ(Md5Hex(Md5Of(GetParam().input)), GetParam().hex);
  // The same bytes given in pieces.
  Md5 m;
  const std::string& in = GetParam().input;
  for (std::size_t i = 0; i < in.size(); i += 7)
    m.Update(in.data() + i, std::min<std::size_t>(7, in.size() - i));
  EXPECT_EQ(Md5Hex(m.Final()), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, WindowsMd5,
                         ::testing::Values(Md5Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                                           Md5Case{"Abc", "abc",
                                                   "900150983cd24fb0d6963f7d28e17f72"},
                                           Md5Case{"Alphabet", "abcdefghijklmnopqrstuvwxyz",
                                                   "c3fcd3d76192e4007dfb496cca67e13b"},
                                           Md5Case{"Digits80",
                                                   "1234567890123456789012345678901234567890"
                                                   "1234567890123456789012345678901234567890",
                                                   "57edf4a22be3c955ac49da2e2107b67a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- threads ----

// Uses 3 MiB of its stack: more than the 1 MiB (MSVC) or 2 MiB (MinGW) a Windows thread gets by
// default, so only a thread with the 4 MiB stack survives it.
class DeepStackThread final : public Thread {
 public:
  int sum = 0;

 protected:
  void Execute() override {
    volatile char buffer[3u << 20];
    for (std::size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = 1;
    for (std::size_t i = 0; i < sizeof buffer; i += 4096) sum += buffer[i];
  }
};

TEST(WindowsThread, RunsWithAFourMiBStack) {
  DeepStackThread t;
  ASSERT_TRUE(t.Start());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.sum, static_cast<int>((3u << 20) / 4096));
}

// ---- local time ----

TEST(WindowsClock, LocalTimeGoesBothWays) {
  for (std::int64_t t : {std::int64_t{315532800}, std::int64_t{1000000000},
                         std::int64_t{1700000000}, std::int64_t{4102444800}}) {
    const LocalDateTime local = ToLocal(t);
    EXPECT_EQ(FromLocal(local), t) << t;
    const std::uint32_t packed = PackFatTime(t);
    const LocalDateTime unpacked = UnpackFatTime(packed);
    EXPECT_EQ(unpacked.year, local.year) << t;
    EXPECT_EQ(unpacked.hour, local.hour) << t;
    EXPECT_EQ(unpacked.second, local.second / 2 * 2) << t;
  }
  EXPECT_EQ(PackFatTime(std::int64_t{0}), 0u);  // 1970 is before the FAT era
}

// ---- the program's console ----

// ZemloGUI.exe, which the build puts beside this test program.
std::wstring ProgramPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"ZemloGUI.exe";
}

// Runs the program with output to a file; returns its exit code and what it wrote.
int RunProgram(const std::wstring& args, std::string* out) {
  WinTempDir dir;
  const std::wstring file = dir.Wide("out.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = h;
  si.hStdError = h;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + ProgramPath() + L"\" " + args;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    CloseHandle(h);
    return -1;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(h);
  *out = ReadBytes(file);
  return static_cast<int>(code);
}

TEST(WindowsProgram, UsageLinesEndWithCrLf) {
  std::string out;
  ASSERT_EQ(RunProgram(L"/?", &out), 0);
  EXPECT_EQ(out.substr(0, 20), "Zemlo GUI v1.0.9\r\n\r\n");
  EXPECT_NE(out.find("    ZemloGUI.exe <profile.zmp> [options]\r\n"), std::string::npos);
  EXPECT_EQ(out.find("\n\n"), std::string::npos);  // every line end is CR LF
  EXPECT_TRUE(out.ends_with("3 could not run\r\n"));
}

TEST(WindowsProgram, AMissingProfileIsAUsageError) {
  std::string out;
  EXPECT_EQ(RunProgram(L"C:\\no\\such\\profile.zmp", &out), 1);
  EXPECT_EQ(out, "Error: Profile not found: C:\\no\\such\\profile.zmp\r\n");
}

// Runs command with its output into a pipe that this process reads while it runs, as a script's
// pipe does; returns the exit code (-1 when it could not start) and what came through the pipe.
int RunThroughPipe(std::wstring command, std::string* out) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return -1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  CloseHandle(write_end);  // the pipe ends when the program's copies of it are closed
  if (!started) {
    CloseHandle(read_end);
    return -1;
  }
  out->clear();
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out->append(buffer, n);
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// The command-line face through a pipe, started directly and from a command prompt (cmd /c, as a
// script starts it): the same lines and the run's own exit code either way. A command prompt
// takes the exit code of a console program only, which is why the program is one.
TEST(WindowsProgram, ThePipeAndThePromptGetTheOutputAndTheExitCode) {
  const std::wstring program = L"\"" + ProgramPath() + L"\"";
  struct Case {
    std::wstring args;
    int code;
    std::string first_line;
  };
  const Case cases[] = {
      {L"/?", 0, "Zemlo GUI v1.0.9\r\n"},
      {L"C:\\no\\such\\profile.zmp", 1, "Error: Profile not found: C:\\no\\such\\profile.zmp\r\n"},
      {L"/q", 1, "Zemlo GUI v1.0.9\r\n"},  // no profile: the usage text
  };
  for (const Case& c : cases) {
    for (const std::wstring& command :
         {program + L" " + c.args, L"cmd.exe /c \"" + program + L" " + c.args + L"\""}) {
      std::string out;
      EXPECT_EQ(RunThroughPipe(command, &out), c.code) << Narrow(command);
      EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.first_line) << Narrow(command);
    }
  }
}

// The program's file is a console program (subsystem CUI): a command prompt waits for it and
// sets ERRORLEVEL, which it does not for a windowed (GUI) one. cmd /c, like a batch file, waits
// for either kind, so only the file's header shows a build that was linked as a windowed program.
TEST(WindowsProgram, IsAConsoleProgram) {
  const std::string image = ReadBytes(ProgramPath());
  ASSERT_GT(image.size(), 0x40u);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_LT(static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

// The window's start typed at a command prompt: the program ends at once with 0, so that the
// prompt is free again, and the window opens in a copy of it that holds no console (which runs
// on until its window closes; here it is ended with the rest of the job). The prompt is a
// cmd.exe on a console of its own (a pseudo console), as a user's would be; without the copy, a
// console program with a window would hold the prompt until the window closed.
TEST(WindowsProgram, TheWindowsStartLeavesThePromptFree) {
  using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using ClosePseudoConsoleFn = void(WINAPI*)(void*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto create_console = reinterpret_cast<CreatePseudoConsoleFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close_console = reinterpret_cast<ClosePseudoConsoleFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
  if (!create_console || !close_console)
    GTEST_SKIP() << "no pseudo consoles (before Windows 10 1809)";

  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which MinGW's headers give only to newer targets.
  constexpr DWORD_PTR kPseudoConsoleAttribute = 22 | PROC_THREAD_ATTRIBUTE_INPUT;

  // The console's own ends: nothing is typed into it, and what it shows is not read here.
  HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
  ASSERT_TRUE(CreatePipe(&input_read, &input_write, nullptr, 0));
  ASSERT_TRUE(CreatePipe(&output_read, &output_write, nullptr, 1 << 16));
  void* console = nullptr;
  ASSERT_EQ(create_console(COORD{80, 25}, input_read, output_write, 0, &console), S_OK);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console,
                                        nullptr, nullptr));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"cmd.exe /c \"\"" + ProgramPath() + L"\"\"";
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                             &si.StartupInfo, &pi));
  AssignProcessToJobObject(job, pi.hProcess);  // before it runs: what it starts joins the job
  ResumeThread(pi.hThread);

  const DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job_info{};
  QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &job_info, sizeof job_info,
                            nullptr);
  TerminateJobObject(job, 1);
  CloseHandle(job);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DeleteProcThreadAttributeList(list);
  close_console(console);
  for (HANDLE h : {input_read, input_write, output_read, output_write}) CloseHandle(h);

  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the prompt was still held after 30 s";
  EXPECT_EQ(code, 0u);  // cmd /c ends with the program's code
  // The prompt, the program and its copy with the window (and under Wine, its desktop process).
  EXPECT_GE(job_info.TotalProcesses, 3u);
}

}  // namespace
}  // namespace zemlo
