// The console's input on POSIX: the terminal test and the answer reader of the runner.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli/ucli.h"

namespace zemlo {

bool InputAndOutputAreTerminals() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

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

}  // namespace zemlo
