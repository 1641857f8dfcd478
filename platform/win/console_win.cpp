// The console on Windows: see console.h.
#include <io.h>
#include <windows.h>

#include "platform/console.h"

namespace zemlo {

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// True when a byte can be read from h without blocking for long; waits at most 50 ms.
bool InputReady(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      // A console signals on any input event; its line mode then hands over whole lines only.
      return WaitForSingleObject(h, 50) == WAIT_OBJECT_0;
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;  // closed
      if (available > 0) return true;
      Sleep(50);
      return false;
    }
    default:
      return true;  // a file never makes a reader wait
  }
}

}  // namespace

bool InputAndOutputAreTerminals() {
  return IsConsole(GetStdHandle(STD_INPUT_HANDLE)) && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::optional<std::string> ReadAnswerLine(int fd, const std::function<bool()>& interrupted) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string line;
  for (;;) {
    if (interrupted && interrupted()) return std::nullopt;
    if (!InputReady(h)) continue;  // time to look at interrupted() again
    char c = 0;
    DWORD n = 0;
    if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0) return std::nullopt;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.push_back(c);
  }
}

bool IsTerminal(int fd) { return IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

int TerminalWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

long WriteToTerminal(int fd, const char* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data, static_cast<DWORD>(size),
                 &written, nullptr))
    return -1;
  return static_cast<long>(written);
}

}  // namespace zemlo
