// The pool of listing workers and the parent's side of a listing. Workers are forked by a keeper
// thread of the pool, which lives as long as any of them does: a worker dies with the thread that
// started it (PR_SET_PDEATHSIG), and the threads that list come and go (a scan's helpers end with
// the scan) while the workers are still of use to others. The keeper also ends the workers that
// stay idle, and ends itself when none is left (one being ended just then may be killed before it
// has logged off, which the server takes as a lost connection).
#include "platform/smb/share_lister.h"

#include <signal.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/smb/share_worker_process.h"
#include "platform/smb/share_worker_protocol.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A worker idle this long ends: a scan keeps its workers busy, and the next run's scan is worth a
// new start more than a session held open meanwhile.
constexpr milliseconds kIdleEnd{5000};
// Workers of one share root at most; more threads than that at once list in this process.
constexpr int kMaxPerShare = 16;
// Workers a share root may lose before its listings stay in this process.
constexpr int kMaxLosses = 2;

std::atomic<bool> g_in_process{false};
std::atomic<int> g_started{0};
std::atomic<int> g_lost{0};
std::mutex g_fault_mu;
std::string g_fault_rel;  // guarded by g_fault_mu
std::atomic<bool> g_refused{false};

// A listing worker and what it was started for.
struct Lister {
  WorkerProcess w;
  std::string key;
  std::weak_ptr<SmbSession> session;  // the connection whose credentials it logged on with
  std::uint64_t generation = 0;       // of its share root's entry when it was started
  Clock::time_point idle_since;
};

class ListerPool {
 public:
  // An idle worker of key and session for the caller's sole use, started when none is idle;
  // null when none can be had.
  std::unique_ptr<Lister> Lease(const std::shared_ptr<SmbSession>& session, const std::string& key,
                                std::string_view share_root) {
    std::vector<std::unique_ptr<Lister>> stale;
    std::unique_ptr<Lister> found;
    {
      std::unique_lock<std::mutex> lock(mu_);
      Share& s = shares_[key];
      for (;;) {
        if (s.in_process) break;
        for (std::size_t i = s.idle.size(); i-- > 0;) {
          if (s.idle[i]->session.lock() != session) {
            // Logged on with credentials that no longer carry this share root.
            stale.push_back(std::move(s.idle[i]));
            s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(i));
            --s.count;
            --alive_;
          } else if (!found) {
            found = std::move(s.idle[i]);
            s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
        if (!found || !WorkerEndedWhileIdle(found->w)) break;
        // Gone while idle (killed from outside, or it lost its server): another one, or a new one.
        lock.unlock();
        EndWorker(&found->w, milliseconds(0));
        lock.lock();
        CountLoss(s, found->generation);
        found.reset();
      }
      if (found || s.in_process || s.count >= kMaxPerShare) {
        lock.unlock();
        changed_.notify_all();
        for (auto& l : stale) EndWorker(&l->w, kWorkerExitGrace);
        return found;
      }
      ++s.count;
      found = std::make_unique<Lister>();
      found->key = key;
      found->session = session;
      found->generation = s.generation;
    }
    changed_.notify_all();
    for (auto& l : stale) EndWorker(&l->w, kWorkerExitGrace);
    if (Start(found.get(), session, share_root)) return found;
    std::lock_guard<std::mutex> lock(mu_);
    Share& s = shares_[key];
    --s.count;
    // A program that cannot be started or does not answer: this share root lists in this process
    // until its connection changes.
    s.in_process = true;
    return nullptr;
  }

  // A worker whose listing has ended as it should.
  void Return(std::unique_ptr<Lister> l) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      Share& s = shares_[l->key];
      if (l->generation == s.generation) {
        l->idle_since = Clock::now();
        s.idle.push_back(std::move(l));
      } else {
        --s.count;
        --alive_;
      }
    }
    changed_.notify_all();
    if (l) EndWorker(&l->w, kWorkerExitGrace);
  }

  // A worker lost during a listing, already ended and reaped.
  void Lost(std::unique_ptr<Lister> l) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      CountLoss(shares_[l->key], l->generation);
    }
    changed_.notify_all();
  }

  void EndFor(const std::string& key) {
    std::vector<std::unique_ptr<Lister>> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = shares_.find(key);
      if (it == shares_.end()) return;
      Share& s = it->second;
      idle = std::move(s.idle);
      s.idle.clear();
      s.count -= static_cast<int>(idle.size());
      alive_ -= static_cast<int>(idle.size());
      ++s.generation;
      s.losses = 0;
      s.in_process = false;
    }
    changed_.notify_all();
    // Told all at once, then reaped: each logs off while the others do.
    for (auto& l : idle) ::shutdown(l->w.fd, SHUT_RDWR);
    for (auto& l : idle) EndWorker(&l->w, kWorkerExitGrace);
  }

  int Running() {
    std::lock_guard<std::mutex> lock(mu_);
    return alive_;
  }

 private:
  struct Share {
    std::vector<std::unique_ptr<Lister>> idle;
    int count = 0;  // its workers alive or being started, idle or not
    int losses = 0;
    bool in_process = false;
    std::uint64_t generation = 0;  // goes up when its connection is dropped
  };
  struct Spawn {
    WorkerProcess w;
    bool done = false;
    bool ok = false;
  };

  // Under mu_: a worker of s, started in the given generation of it, is gone.
  void CountLoss(Share& s, std::uint64_t generation) {
    --s.count;
    --alive_;
    g_lost.fetch_add(1);
    if (generation == s.generation && ++s.losses >= kMaxLosses) s.in_process = true;
  }

  // Has the keeper start the worker, then greets it.
  bool Start(Lister* l, const std::shared_ptr<SmbSession>& session, std::string_view share_root) {
    Spawn spawn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!keeper_running_) {
        try {
          std::thread([this] { Keep(); }).detach();
        } catch (const std::system_error&) {
          return false;
        }
        keeper_running_ = true;
      }
      spawns_.push_back(&spawn);
      changed_.notify_all();
      changed_.wait(lock, [&] { return spawn.done; });
      if (!spawn.ok) return false;
    }
    l->w = spawn.w;
    WorkerHello hello;
    hello.user = session->user();
    hello.password = session->password();
    {
      std::lock_guard<std::mutex> lock(g_fault_mu);
      hello.fault_rel = g_fault_rel;
    }
    const bool ready = GreetWorker(&l->w, g_refused.load() ? "not a share" : share_root, hello);
    ::explicit_bzero(hello.password.data(), hello.password.size());
    if (!ready) {
      std::lock_guard<std::mutex> lock(mu_);
      --alive_;
      changed_.notify_all();
      return false;
    }
    g_started.fetch_add(1);
    return true;
  }

  // The keeper thread: starts the workers asked for, ends those idle for kIdleEnd, and ends once
  // no worker is left.
  void Keep() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!spawns_.empty()) {
        Spawn* spawn = spawns_.front();
        spawns_.pop_front();
        lock.unlock();
        const bool ok = SpawnWorker(kShareListerArg, &spawn->w);
        lock.lock();
        if (ok) ++alive_;
        spawn->ok = ok;
        spawn->done = true;
        changed_.notify_all();
        continue;
      }
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      std::vector<std::unique_ptr<Lister>> expired;
      for (auto& [key, s] : shares_) {
        for (std::size_t i = s.idle.size(); i-- > 0;) {
          const Clock::time_point due = s.idle[i]->idle_since + kIdleEnd;
          if (due <= now) {
            expired.push_back(std::move(s.idle[i]));
            s.idle.erase(s.idle.begin() + static_cast<std::ptrdiff_t>(i));
            --s.count;
            --alive_;
          } else if (due < next) {
            next = due;
          }
        }
      }
      if (!expired.empty()) {
        lock.unlock();
        for (auto& l : expired) EndWorker(&l->w, kWorkerExitGrace);
        lock.lock();
        continue;
      }
      if (alive_ == 0) {
        keeper_running_ = false;
        return;
      }
      if (next == Clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, next);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Share> shares_;
  std::deque<Spawn*> spawns_;
  int alive_ = 0;  // workers started by the keeper and not yet ended
  bool keeper_running_ = false;
};

// Never freed: the keeper thread may outlive every other user.
ListerPool& Pool() {
  static ListerPool* pool = new ListerPool;
  return *pool;
}

// One item of a listing as it arrived: its name in Listing::names.
struct ListedItem {
  std::size_t at = 0;
  std::size_t len = 0;
  std::int64_t kind = 0;
  DirItem item;
};

struct Listing {
  std::string names;
  std::vector<ListedItem> items;
  bool ok = false;
  int error = 0;
  std::string error_text;
};

// Takes a kItems frame apart into *out. False when it is not one of ours.
bool TakeItems(FrameData& data, Listing* out) {
  std::int64_t n = 0;
  if (!data.TakeInt(&n) || n < 0) return false;
  std::string name;
  for (std::int64_t i = 0; i < n; ++i) {
    ListedItem l;
    if (!data.TakeInt(&l.kind) || !data.TakeText(&name)) return false;
    if (l.kind != kListedTemporary) {
      std::int64_t size = 0, sec = 0, nsec = 0, read_only = 0, inode = 0;
      if (l.kind < static_cast<std::int64_t>(ItemKind::kFile) ||
          l.kind > static_cast<std::int64_t>(ItemKind::kOther) || !data.TakeInt(&size) ||
          !data.TakeInt(&sec) || !data.TakeInt(&nsec) || !data.TakeInt(&read_only) ||
          !data.TakeInt(&inode))
        return false;
      l.item.kind = static_cast<ItemKind>(l.kind);
      l.item.size = size;
      l.item.mtime_sec = sec;
      l.item.mtime_nsec = static_cast<std::int32_t>(nsec);
      l.item.read_only = read_only != 0;
      l.item.inode = static_cast<std::uint64_t>(inode);
    }
    l.at = out->names.size();
    l.len = name.size();
    out->names.append(name);
    out->items.push_back(l);
  }
  return true;
}

// Sends the listing request and reads the answer into *out. False when the worker is lost
// (ended, or said what no worker of ours says).
bool Ask(const WorkerProcess& w, const TreePath& folder, Listing* out) {
  if (!SendFrame(w.fd, WorkerFrame::kList, FrameData().AddText(folder.root).AddText(folder.rel)))
    return false;
  for (;;) {
    WorkerFrame type;
    FrameData data;
    if (!ReadFrame(w.fd, &type, &data)) return false;
    if (type == WorkerFrame::kItems) {
      if (!TakeItems(data, out)) return false;
      continue;
    }
    std::int64_t ok = 0, error = 0;
    if (type != WorkerFrame::kListed || !data.TakeInt(&ok) || !data.TakeInt(&error) ||
        !data.TakeText(&out->error_text))
      return false;
    out->ok = ok != 0;
    out->error = static_cast<int>(error);
    return true;
  }
}

}  // namespace

bool ListOnShareLister(const TreePath& folder, const std::shared_ptr<SmbSession>& session,
                       const std::string& key, const std::function<bool(const DirItem&)>& fn,
                       std::string* err, const std::function<void(std::string_view)>& on_temporary,
                       bool* handled) {
  *handled = false;
  if (!ShareWorkersEnabled() || g_in_process.load()) return false;
  std::unique_ptr<Lister> lister = Pool().Lease(session, key, folder.root);
  if (!lister) return false;
  *handled = true;
  Listing listing;
  if (!Ask(lister->w, folder, &listing)) {
    ::kill(lister->w.pid, SIGKILL);  // nothing more it says is trusted
    const int status = EndWorker(&lister->w, milliseconds(0));
    Pool().Lost(std::move(lister));
    if (err) *err = "the listing process ended unexpectedly (" + WorkerEndText(status) + ")";
    errno = EIO;
    return false;
  }
  Pool().Return(std::move(lister));
  if (!listing.ok) {
    if (err) *err = std::move(listing.error_text);
    errno = listing.error != 0 ? listing.error : EIO;
    return false;
  }
  for (ListedItem& l : listing.items) {
    const std::string_view name(listing.names.data() + l.at, l.len);
    if (l.kind == kListedTemporary) {
      if (on_temporary) on_temporary(name);
      continue;
    }
    l.item.name = name;
    if (!fn(l.item)) break;
  }
  return true;
}

void EndShareListers(const std::string& key) { Pool().EndFor(key); }

void KeepShareListingsInProcess(bool keep) { g_in_process.store(keep); }

ShareListerCounts ShareListerCountsForTesting() {
  return {g_started.load(), g_lost.load(), Pool().Running()};
}

void SetShareListerFaultForTesting(const std::string& rel) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_fault_rel = rel;
}

void SetShareListerRefusedForTesting(bool refused) { g_refused.store(refused); }

}  // namespace zemlo
