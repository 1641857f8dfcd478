// ReplaceFileAtomically on Windows: a new file beside the target (CREATE_NEW, which never opens
// what is already at the name), flushed, then moved over the target with write-through.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "cli/run_metrics.h"
#include "platform/win/win_text.h"

namespace zemlo {

// The target is not touched before the final move, so a failure up to there leaves its old content
// in place. On failure the system's message goes to error, unless that is null.
bool ReplaceFileAtomically(const std::string& path, std::string_view text, std::string* error) {
  const auto fail = [error](unsigned long code) {
    if (error) *error = WindowsErrorText(code);
    return false;
  };
  const std::size_t slash = path.find_last_of("\\/");
  if (path.empty() || slash == path.size() - 1) return fail(ERROR_DIRECTORY);
  // The trailing separator stays, so the name can be appended directly. A file in the target's own
  // folder can be moved by a rename.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Shared by all calls in the process, so two threads get different names; the process id keeps
  // processes apart.
  static std::atomic<std::uint32_t> counter{0};
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Widen(folder + ".zemlo-metrics-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(counter.fetch_add(1)));
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    // Only a name already taken is worth another try.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return fail(::GetLastError());
  bool ok = true;
  unsigned long code = 0;
  while (ok && !text.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so the text goes out in pieces: 2.5 MiB takes writes of 1,
    // 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    ok = ::WriteFile(file, text.data(), chunk, &written, nullptr) != 0;
    if (ok) text.remove_prefix(written);
  }
  if (ok) ok = ::FlushFileBuffers(file) != 0;
  // Read before CloseHandle, which may replace the last error.
  if (!ok) code = ::GetLastError();
  ::CloseHandle(file);
  if (ok && !::MoveFileExW(temp.c_str(), Widen(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    return fail(code);
  }
  return true;
}

}  // namespace zemlo
