// Starting a detached program on Windows: see spawn.h.
#include <windows.h>

#include "platform/spawn.h"
#include "platform/win/win_text.h"

namespace zemlo {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds a blank, a tab or
// a quote (or is empty), with the backslashes before a quote doubled.
std::wstring QuotedArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   SpawnedChild* child, std::string* err) {
  const std::wstring application = Widen(program);
  std::wstring line = QuotedArgument(application);
  for (const std::string& a : arguments) line += L" " + QuotedArgument(Widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handles are inherited, and the program gets no console of this one.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process)) {
    const DWORD code = GetLastError();
    *err = WindowsErrorText(code) + " (error code " + std::to_string(code) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  if (child != nullptr) {
    *child = reinterpret_cast<SpawnedChild>(process.hProcess);
  } else {
    CloseHandle(process.hProcess);
  }
  return true;
}

bool SpawnedChildEnded(SpawnedChild child) {
  const HANDLE process = reinterpret_cast<HANDLE>(child);
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return false;
  CloseHandle(process);
  return true;
}

}  // namespace zemlo
