// The old files that copies replace are closed on background threads (ReleaseQueue). These tests
// start real threads and run under ThreadSanitizer in CI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/release_queue_posix.h"
#include "tests/support/temp_dir.h"

namespace zemlo {
namespace {

namespace zt = zemlo::testing;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

std::size_t OpenDescriptors() { return zt::ListNames("/proc/self/fd").size(); }

// A queue without threads keeps what it takes until it ends, which shows for every reference
// whether it was queued or closed at once.
TEST(ReleaseQueueTest, HoldsNoMoreThanItsBoundsAndClosesTheRestAtOnce) {
  struct Case {
    const char* name;
    std::size_t max_files;
    std::int64_t max_bytes;
    std::vector<std::int64_t> bytes;  // handed over in this order
    std::vector<bool> queued;
  } cases[] = {
      {"file bound", 2, 1 << 20, {10, 10, 10}, {true, true, false}},
      {"byte bound, a smaller one still fits", 10, 100, {60, 60, 40}, {true, false, true}},
      {"one file larger than the byte bound", 10, 100, {101, 1}, {false, true}},
      {"nothing may wait", 0, 1 << 20, {1}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> fds;
    {
      ReleaseQueue queue(0, c.max_files, c.max_bytes);
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        fds.push_back(OpenNull());
        queue.Release(fds.back(), c.bytes[i]);
        EXPECT_EQ(IsOpen(fds.back()), c.queued[i]) << "reference " << i;
      }
    }
    for (int fd : fds) EXPECT_FALSE(IsOpen(fd)) << "closed when the queue ends";
  }
}

TEST(ReleaseQueueTest, DrainWaitsForEveryReferenceOfEveryThread) {
  ReleaseQueue queue(3, 16, 1 << 20);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> fds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        fds[t].push_back(OpenNull());
        queue.Release(fds[t].back(), 1);
      }
      queue.Drain();
    });
  for (std::thread& t : threads) t.join();
  // Checked once no thread opens anything more: a closed descriptor's number is used again.
  for (const std::vector<int>& each : fds)
    for (int fd : each) EXPECT_FALSE(IsOpen(fd));
}

// Copy workers replacing files side by side: every replacement lands, a file also named
// elsewhere keeps its old content there, nothing is left behind, and once the sessions are gone
// no reference to an old file is still open.
TEST(OldFileReleaseTest, ParallelSessionsReplaceFilesAndLeaveNoReferenceOpen) {
  zt::TempDir dir;
  constexpr int kThreads = 4, kFiles = 60;
  std::vector<std::string> rels;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    rels.push_back(rel);
    zt::WriteFile(dir / ("src/" + rel), "new " + rel);
    zt::WriteFile(dir / ("dst/" + rel), std::string(8192, 'o'));
  }
  zt::MakeDirs(dir / "other");
  ASSERT_EQ(::link((dir / "dst/d0/f0").c_str(), (dir / "other/f0").c_str()), 0);
  const std::size_t open_before = OpenDescriptors();

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::unique_ptr<CopySession> session = FileSystem::Default()->NewCopySession();
      for (int i = t; i < kFiles; i += kThreads) {
        std::string err;
        EXPECT_EQ(session->CopyFile(dir.At("src/" + rels[i]), dir.At("dst/" + rels[i]),
                                    CopyTarget::kReplace, {}, &err),
                  CopyOutcome::kCopied)
            << rels[i] << ": " << err;
      }
      session->Commit([](std::string_view rel, CopyOutcome, const std::string& why) {
        ADD_FAILURE() << rel << ": " << why;
      });
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(OpenDescriptors(), open_before);
  std::vector<std::string> sorted = rels;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(zt::ListTree(dir / "dst"), sorted) << "no temporary file left";
  for (const std::string& rel : rels) EXPECT_EQ(zt::ReadFile(dir / ("dst/" + rel)), "new " + rel);
  EXPECT_EQ(zt::ReadFile(dir / "other/f0"), std::string(8192, 'o'));
}

// A process forked after the closing threads started has none of them: its copies still
// replace files and its sessions still end, instead of waiting for threads that are not there.
TEST(OldFileReleaseTest, AForkedChildReplacesFilesWithoutItsParentsThreads) {
  zt::TempDir dir;
  for (const char* name : {"a", "b"}) {
    zt::WriteFile(dir / (std::string("src/") + name), std::string("new ") + name);
    zt::WriteFile(dir / (std::string("dst/") + name), "old");
  }
  auto replace = [&](const char* name) {
    std::unique_ptr<CopySession> session = FileSystem::Default()->NewCopySession();
    std::string err;
    bool named = true;
    const bool copied =
        session->CopyFile(dir.At(std::string("src/") + name), dir.At(std::string("dst/") + name),
                          CopyTarget::kReplace, {}, &err) == CopyOutcome::kCopied;
    session->Commit([&](std::string_view, CopyOutcome, const std::string&) { named = false; });
    return copied && named;
  };
  ASSERT_TRUE(replace("a"));  // the process's closing threads run from here on
  ReleaseQueue own(2, 4, 1 << 20);
  const int parent_fd = OpenNull();
  own.Release(parent_fd, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a hang ends the child with SIGALRM
    const int fd = OpenNull();
    own.Release(fd, 1);
    const bool closed_at_once = !IsOpen(fd);
    own.Drain();
    const bool replaced = replace("b");
    ::_exit(closed_at_once && replaced ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(zt::ReadFile(dir / "dst/b"), "new b");
  own.Drain();
  EXPECT_FALSE(IsOpen(parent_fd));
}

}  // namespace
}  // namespace zemlo
