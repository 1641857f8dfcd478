/*
 * Carries messages between a parent and its helper over a socket, each as a 32-bit length, a type
 * byte and a payload. FrameData builds the payload field by field, and the reader must take the
 * fields in the same order, since none carries a tag. Integers travel in host byte order, so both
 * ends must share it.
 */
#include "platform/smb/share_worker_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemlo {

namespace {

// Far above any frame of ours (two paths and an error text), far below what could hurt.
constexpr std::uint32_t kMaxFrame = 1u << 20;

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE; send may also
    // accept only part, hence the loop.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // End of stream fails like an error, even between two frames.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

FrameData::~FrameData() { ::explicit_bzero(bytes_.data(), bytes_.size()); }

FrameData& FrameData::AddInt(std::int64_t v) {
  bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
  return *this;
}

FrameData& FrameData::AddText(std::string_view s) {
  AddInt(static_cast<std::int64_t>(s.size()));
  bytes_.append(s);
  return *this;
}

bool FrameData::TakeInt(std::int64_t* v) {
  if (bytes_.size() - pos_ < sizeof *v) return false;
  std::memcpy(v, bytes_.data() + pos_, sizeof *v);
  pos_ += sizeof *v;
  return true;
}

bool FrameData::TakeText(std::string* s) {
  std::int64_t n = 0;
  // On failure the length may already be consumed, so the caller cannot retry the field.
  if (!TakeInt(&n) || n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - pos_) return false;
  s->assign(bytes_, pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return true;
}

bool SendFrame(int fd, WorkerFrame type, const FrameData& data) {
  const std::string& payload = data.bytes();
  if (payload.size() + 1 > kMaxFrame) return false;
  // One write per frame where it fits, so that small frames cost one system call.
  std::string frame;
  // Counts the type byte: two integers make 16 payload bytes, a length of 17 and 21 bytes sent.
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 1);
  frame.reserve(sizeof length + length);
  frame.append(reinterpret_cast<const char*>(&length), sizeof length);
  frame.push_back(static_cast<char>(type));
  frame.append(payload);
  const bool ok = WriteAll(fd, frame.data(), frame.size());
  ::explicit_bzero(frame.data(), frame.size());
  return ok;
}

bool ReadFrame(int fd, WorkerFrame* type, FrameData* data) {
  std::uint32_t length = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return false;
  // Checked before allocating; a zero length would leave no type byte to read.
  if (length == 0 || length > kMaxFrame) return false;
  std::string bytes(length, '\0');
  if (!ReadAll(fd, bytes.data(), bytes.size())) return false;
  *type = static_cast<WorkerFrame>(static_cast<std::uint8_t>(bytes[0]));
  *data = FrameData(bytes.substr(1));
  ::explicit_bzero(bytes.data(), bytes.size());
  return true;
}

}  // namespace zemlo
