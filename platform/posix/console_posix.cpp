// The console on POSIX: see console.h.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace zemlo {

bool InputAndOutputAreTerminals() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

// Waits in steps of 50 ms so that interrupted() is asked again even while nothing is typed;
// reading single bytes leaves whatever follows the newline for the next reader.
std::optional<std::string> ReadAnswerLine(int fd, const std::function<bool()>& interrupted) {
  std::string line;
  for (;;) {
    if (interrupted && interrupted()) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;  // time to look at interrupted() again
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;  // end of the input: an unfinished line is no answer
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.push_back(c);
  }
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// Gives 0 when the width cannot be had, as when fd is no terminal.
int TerminalWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// Only a write that a signal stopped before any byte went out is repeated; a short count goes back
// to the caller, as does -1.
long WriteToTerminal(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    return static_cast<long>(w);
  }
}

}  // namespace zemlo
