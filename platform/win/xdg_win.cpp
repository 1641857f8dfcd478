// The per-user places of the program on Windows: the log folder C:\Temp\Zemlo_Logs and the
// settings file in the local application-data folder.
#include <windows.h>
// shlobj.h needs the types of windows.h first.
#include <shlobj.h>

#include "platform/win/win_text.h"
#include "platform/xdg.h"

namespace zemlo {

std::string DefaultLogFolder() { return "C:\\Temp\\Zemlo_Logs"; }

std::string SettingsFilePath() {
  std::string folder;
  wchar_t* path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path) == S_OK && path) {
    folder = Narrow(path);
  }
  CoTaskMemFree(path);
  if (folder.empty()) folder = "C:\\Temp";
  return folder + "\\Zemlo GUI\\settings.ini";
}

std::string RuntimeFolder(std::string* err) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  if (n == 0 || n > MAX_PATH) {
    if (err) *err = "the temporary folder is not known";
    return "";
  }
  std::string folder = Narrow(std::wstring_view(path, n));
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

}  // namespace zemlo
