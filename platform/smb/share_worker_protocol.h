// The frames a program and its share worker exchange over their socket pair: a 4-byte length
// (host order: both ends are the same program on one machine), a type byte and the payload,
// built from 64-bit integers and length-prefixed texts. Platform-internal; a descriptor is read
// and written by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo {

// Marks this program as one whose own file serves as a share worker (RunShareWorkerIfAsked), and
// tells whether it was so marked.
void EnableShareWorkers();
bool ShareWorkersEnabled();

// The descriptor the helper finds its end of the socket pair on.
inline constexpr int kShareWorkerFd = 3;

enum class WorkerFrame : std::uint8_t {
  kHello = 1,  // parent: share root, user, password, fault path, fault bytes
  kReady,      // helper: set up, waiting for copies
  kCopy,       // parent: from root, from rel, to root, to rel, target (CopyTarget)
  kCancel,     // parent: stop the copy under way (ignored between copies)
  kProgress,   // helper: total, done
  kTemp,       // helper: the temporary file's path below the destination root, now on the share
  kDone,       // helper: outcome, error text
  kList,       // parent: root, rel of a folder to list
  kItems,      // helper: a count, then that many items in the listing's order (below)
  kListed,     // helper: the listing has ended: ok (0 or 1), errno, error text
};

// An item of a kItems frame: kind (ItemKind, or kListedTemporary for a temporary file's name,
// which carries nothing else), name, size, modification time (seconds, nanoseconds), read-only
// (0 or 1), inode number.
inline constexpr std::int64_t kListedTemporary = -1;

// A frame's payload, built or taken apart in order.
class FrameData {
 public:
  FrameData() = default;
  explicit FrameData(std::string bytes) : bytes_(std::move(bytes)) {}
  ~FrameData();  // wipes the bytes: a hello carries a password
  FrameData(FrameData&&) = default;
  FrameData& operator=(FrameData&&) = default;
  FrameData(const FrameData&) = delete;
  FrameData& operator=(const FrameData&) = delete;
  FrameData& AddInt(std::int64_t v);
  FrameData& AddText(std::string_view s);
  // False once the payload ran short; what was read stays.
  bool TakeInt(std::int64_t* v);
  bool TakeText(std::string* s);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Writes one frame (never raising SIGPIPE); false when the other end is gone.
bool SendFrame(int fd, WorkerFrame type, const FrameData& data);
// Reads one whole frame, waiting for it; false at the end of the stream, on a read error or on a
// frame too large to be one of ours.
bool ReadFrame(int fd, WorkerFrame* type, FrameData* data);

}  // namespace zemlo
