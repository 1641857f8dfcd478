// Tests of the platform's threads and main-thread invokers. They start real threads and run under
// ThreadSanitizer in CI, so every shared value below is either atomic or handed over through the
// code under test.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/invoker.h"
#include "platform/thread.h"

namespace zemlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A thread that runs a function.
class FnThread : public Thread {
 public:
  explicit FnThread(std::function<void(FnThread&)> fn, std::size_t stack = kDefaultStackSize)
      : Thread(stack), fn_(std::move(fn)) {}
  ~FnThread() override { WaitFor(); }  // before fn_ goes

 protected:
  void Execute() override { fn_(*this); }

 private:
  std::function<void(FnThread&)> fn_;
};

#ifdef _WIN32
// Windows reserves at least the program's own stack size (2 MiB with MinGW) for every thread.
constexpr std::size_t kSmallStackCeiling = 3u << 20;
// The stack the system reserved for this thread.
std::size_t OwnStackSize() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
}
#else
constexpr std::size_t kSmallStackCeiling = 1u << 20;
std::size_t OwnStackSize() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}
#endif

// ---------------------------------------------------------------------------------------------
// Thread

TEST(ThreadTest, RunsExecuteOnceAfterStartAndWaits) {
  std::atomic<int> runs{0};
  std::atomic<bool> other_thread{false};
  const auto test_thread = std::this_thread::get_id();
  FnThread t([&](FnThread&) {
    other_thread = std::this_thread::get_id() != test_thread;
    ++runs;
  });
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(runs.load(), 0) << "nothing runs before Start";
  EXPECT_FALSE(t.Finished());
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start()) << "a thread starts once";
  t.WaitFor();
  t.WaitFor();  // a second wait returns at once
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(other_thread.load());

  FnThread never([](FnThread&) {});
  never.WaitFor();  // returns at once for a thread never started
  EXPECT_FALSE(never.Finished());
}

TEST(ThreadTest, TerminateIsARequestThatExecutePolls) {
  std::atomic<bool> entered{false};
  std::atomic<int> loops{0};
  FnThread t([&](FnThread& self) {
    entered = true;
    while (!self.Terminated()) {
      ++loops;
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  EXPECT_FALSE(t.Terminated());
  ASSERT_TRUE(t.Start());
  while (!entered) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(t.Finished()) << "the thread keeps running until asked to end";
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
  EXPECT_GT(loops.load(), 0);
}

TEST(ThreadTest, ThreadsGetTheirStackSize) {
  EXPECT_EQ(Thread::kDefaultStackSize, 4u << 20);
  std::size_t default_size = 0, small_size = 0;
  std::atomic<bool> deep_ok{false};
  FnThread t([&](FnThread&) {
    default_size = OwnStackSize();
    // A 3 MiB array on the stack fits in 4 MiB; the scan recurses once per folder level.
    volatile char big[3u << 20];
    std::memset(const_cast<char*>(big), 1, sizeof big);
    deep_ok = big[0] + big[sizeof big - 1] == 2;
  });
  ASSERT_TRUE(t.Start());
  t.WaitFor();
  EXPECT_TRUE(deep_ok.load());
  EXPECT_GE(default_size, 4u << 20);
  EXPECT_LT(default_size, 5u << 20);

  FnThread small([&](FnThread&) { small_size = OwnStackSize(); }, 256u << 10);
  ASSERT_TRUE(small.Start());
  small.WaitFor();
  EXPECT_GE(small_size, 256u << 10);
  EXPECT_LT(small_size, kSmallStackCeiling);
}

// ---------------------------------------------------------------------------------------------
// QueueInvoker

TEST(QueueInvokerTest, ServesCallsOfSeveralThreadsOnTheMainThread) {
  QueueInvoker invoker;
  constexpr int kThreads = 4, kCallsEach = 50;
  const auto main_id = std::this_thread::get_id();
  int counter = 0;  // touched only inside served calls, so without a lock
  int off_main = 0;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int c = 0; c < kCallsEach; ++c) {
        int seen = -1;
        invoker.Invoke([&] {
          if (std::this_thread::get_id() != main_id) ++off_main;
          seen = ++counter;
        });
        // The call has run when Invoke returns, and its results are visible here.
        EXPECT_GT(seen, 0);
      }
      ++finished;
    });
  }
  int served = 0;
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (finished.load() < kThreads && steady_clock::now() < deadline) served += invoker.Serve(50);
  for (auto& t : threads) t.join();
  served += invoker.Serve(0);
  EXPECT_EQ(counter, kThreads * kCallsEach);
  EXPECT_EQ(served, kThreads * kCallsEach);
  EXPECT_EQ(off_main, 0);
}

TEST(QueueInvokerTest, InvokeBlocksUntilServed) {
  QueueInvoker invoker;
  std::atomic<bool> ran{false}, returned{false};
  std::thread caller([&] {
    invoker.Invoke([&] { ran = true; });
    returned = true;
  });
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_FALSE(ran.load()) << "a call waits for the main thread";
  EXPECT_FALSE(returned.load()) << "the caller waits for its call";
  int served = 0;
  while (served == 0) served = invoker.Serve(50);
  caller.join();
  EXPECT_EQ(served, 1);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(returned.load());
}

TEST(QueueInvokerTest, ServeWaitsAtMostItsTimeoutAndWakesForACall) {
  QueueInvoker invoker;
  auto t0 = steady_clock::now();
  EXPECT_EQ(invoker.Serve(50), 0);
  const auto idle = steady_clock::now() - t0;
  EXPECT_GE(idle, milliseconds(45));
  EXPECT_LT(idle, milliseconds(2000));

  std::thread caller([&] {
    std::this_thread::sleep_for(milliseconds(20));
    invoker.Invoke([] {});
  });
  t0 = steady_clock::now();
  int served = invoker.Serve(10000);
  while (served == 0) served = invoker.Serve(100);  // a spurious early return is allowed
  EXPECT_LT(steady_clock::now() - t0, milliseconds(5000)) << "Serve wakes when a call arrives";
  caller.join();
  EXPECT_EQ(served, 1);
}

TEST(QueueInvokerTest, ACallFromTheMainThreadRunsAtOnce) {
  QueueInvoker invoker;
  bool ran = false;
  invoker.Invoke([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(invoker.Serve(0), 0) << "nothing was queued";
  // A served call may itself invoke (on the main thread, so at once).
  int inner = 0;
  std::thread caller([&] { invoker.Invoke([&] { invoker.Invoke([&] { ++inner; }); }); });
  int served = 0;
  while (served == 0) served = invoker.Serve(50);
  caller.join();
  EXPECT_EQ(inner, 1);
}

// A handler that throws must not leave its caller waiting for ever: the caller is released and
// the exception reaches the main thread's Serve.
TEST(QueueInvokerTest, AThrowingCallReleasesItsCaller) {
  QueueInvoker invoker;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    invoker.Invoke([] { throw std::runtime_error("handler failed"); });
    returned = true;
  });
  bool thrown = false;
  while (!thrown) {
    try {
      invoker.Serve(50);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  caller.join();
  EXPECT_TRUE(returned.load());
}

TEST(ThreadTest, AnExceptionEndsOnlyItsOwnThread) {
  FnThread t([](FnThread&) { throw std::runtime_error("worker failed"); });
  ASSERT_TRUE(t.Start());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

// ---------------------------------------------------------------------------------------------
// InlineInvoker

TEST(InlineInvokerTest, RunsAtOnceOnTheCallerAndNeverTwoAtATime) {
  InlineInvoker invoker;
  const auto me = std::this_thread::get_id();
  bool here = false;
  invoker.Invoke([&] { here = std::this_thread::get_id() == me; });
  EXPECT_TRUE(here);
  int nested = 0;
  invoker.Invoke([&] { invoker.Invoke([&] { ++nested; }); });
  EXPECT_EQ(nested, 1) << "a handler may raise another event";

  std::atomic<int> inside{0}, overlaps{0};
  int total = 0;  // guarded by the invoker's serialisation alone
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int c = 0; c < 200; ++c) {
        invoker.Invoke([&] {
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++total;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(total, 800);
}

}  // namespace
}  // namespace zemlo
