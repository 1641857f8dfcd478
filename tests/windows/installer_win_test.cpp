// The installer (dist/windows/zemlo.nsi) as a user's Windows sees it: a silent install puts the
// program, its uninstaller, the Start menu entry, the .zmp file type and the Installed apps entry
// in place below the user's own folders and HKEY_CURRENT_USER, and the silent uninstall named in
// that entry takes every one of them away again, and nothing else. It runs under Wine in CI, in
// the prefix of the other Windows tests (make windows-test makes it afresh).
#include <gtest/gtest.h>

// windows.h first: the shell's headers need its types.
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

const wchar_t kClassesZmp[] = L"Software\\Classes\\.zmp";
const wchar_t kClass[] = L"Software\\Classes\\Zemlo.Profile";
const wchar_t kUninstallEntry[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zemlo GUI";

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// This test program's folder, with a trailing backslash: the build puts the installer and
// ZemloGUI.exe there.
std::wstring BuildFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

std::wstring InstallFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Zemlo GUI";
}
std::wstring InstalledProgram() { return InstallFolder() + L"\\ZemloGUI.exe"; }
std::wstring Shortcut() { return KnownFolder(FOLDERID_Programs) + L"\\Zemlo GUI.lnk"; }

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool KeyExists(const wchar_t* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// A text value below HKEY_CURRENT_USER (name null: the key's default value); nullopt when absent.
std::optional<std::wstring> TextValue(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

// What the shell runs to open a .zmp; nullopt when no program has the file type.
std::optional<std::wstring> ShellOpenCommand() {
  wchar_t buffer[2048];
  DWORD size = ARRAYSIZE(buffer);
  if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, L".zmp", L"open", buffer, &size) != S_OK)
    return std::nullopt;
  return std::wstring(buffer);
}

// The program a shortcut starts; empty when it cannot be read.
std::wstring ShortcutTarget(const std::wstring& link) {
  std::wstring target;
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link))))
    return target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0)))
      target = path;
    file->Release();
  }
  shell_link->Release();
  return target;
}

// True once no process of job runs any more; false when some still run after two minutes.
bool JobEnds(HANDLE job) {
  for (int slice = 0; slice < 2400; ++slice) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
      return false;
    if (info.ActiveProcesses == 0) return true;
    Sleep(50);
  }
  return false;
}

// Runs command and waits until it and every process it started have ended: the uninstaller
// copies itself to the temporary folder, starts the copy and ends, and the copy does the work.
// Returns the exit code of the command's own process; -1 when it could not start or something
// it started still ran after two minutes (then all of it is ended).
int RunToTheEnd(std::wstring command) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return -1;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &si, &pi)) {
    CloseHandle(job);
    return -1;
  }
  // In the job before it runs, so that what it starts is in the job too.
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  const bool ended = JobEnds(job);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!ended) TerminateJobObject(job, 1);
  CloseHandle(job);
  return ended ? static_cast<int>(code) : -1;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

class Installer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }

  void SetUp() override {
    // A run stopped halfway may have left an install in this prefix: each case starts without.
    if (Exists(InstallFolder() + L"\\Uninstall.exe")) Uninstall();
    ASSERT_FALSE(Exists(InstallFolder()));
    ASSERT_FALSE(KeyExists(kClass));
    ASSERT_FALSE(KeyExists(kUninstallEntry));
  }

  static void Install() {
    ASSERT_EQ(RunToTheEnd(Quoted(BuildFolder() + Widen(ZEMLO_INSTALLER_FILE)) + L" /S"), 0);
  }

  // The way Installed apps removes the program without questions: the entry's own command.
  static void Uninstall() {
    const std::optional<std::wstring> quiet = TextValue(kUninstallEntry, L"QuietUninstallString");
    ASSERT_TRUE(quiet.has_value());
    ASSERT_EQ(RunToTheEnd(*quiet), 0);
  }
};

TEST_F(Installer, AsksForNoAdministratorRights) {
  // RequestExecutionLevel user: the installer's manifest asks to run as the user who starts it.
  const std::wstring installer = BuildFolder() + Widen(ZEMLO_INSTALLER_FILE);
  HMODULE image = LoadLibraryExW(installer.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // manifest
  ASSERT_NE(resource, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, resource)));
  const std::string manifest(text, SizeofResource(image, resource));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

TEST_F(Installer, InstallsForTheUserAndUninstallsEverything) {
  Install();
  const std::wstring program = InstalledProgram();

  // The program, byte for byte the portable one, and the uninstaller.
  const std::string installed = ReadBytes(program);
  EXPECT_FALSE(installed.empty());
  EXPECT_TRUE(installed == ReadBytes(BuildFolder() + L"ZemloGUI.exe"));
  EXPECT_TRUE(Exists(InstallFolder() + L"\\Uninstall.exe"));
  std::wstring usage = Quoted(program) + L" /?";
  EXPECT_EQ(RunToTheEnd(usage), 0);

  // The Start menu entry starts it.
  EXPECT_EQ(ShortcutTarget(Shortcut()), program);

  // The file type, as the registry holds it and as the shell reads it.
  EXPECT_EQ(TextValue(kClassesZmp, nullptr), L"Zemlo.Profile");
  const std::wstring open = Quoted(program) + L" --window \"%1\"";
  EXPECT_EQ(TextValue(std::wstring(kClass) + L"\\shell\\open\\command", nullptr), open);
  // Wine's HKEY_CLASSES_ROOT does not show the user's own classes, so its shell does not find
  // the type; on Windows the shell's answer is the installed command.
  if (!zemlo::testing::UnderWine()) {
    EXPECT_EQ(ShellOpenCommand(), open);
  }

  // Installed apps: the name, the version the program prints, where it is.
  EXPECT_EQ(TextValue(kUninstallEntry, L"DisplayName"), L"Zemlo GUI");
  EXPECT_EQ(TextValue(kUninstallEntry, L"DisplayVersion"), Widen(ZEMLO_VERSION));
  EXPECT_EQ(TextValue(kUninstallEntry, L"InstallLocation"), InstallFolder());

  Uninstall();
  EXPECT_FALSE(Exists(InstallFolder()));
  EXPECT_FALSE(Exists(Shortcut()));
  EXPECT_FALSE(KeyExists(kClassesZmp));
  EXPECT_FALSE(KeyExists(kClass));
  EXPECT_FALSE(KeyExists(kUninstallEntry));
  EXPECT_EQ(ShellOpenCommand(), std::nullopt);
}

TEST_F(Installer, UninstallLeavesWhatIsNotItsOwn) {
  Install();
  // A file of the user's in the program's folder, and .zmp taken over by another program since.
  const std::wstring notes = InstallFolder() + L"\\notes.txt";
  std::ofstream(std::filesystem::path(notes)) << "mine";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kClassesZmp, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const wchar_t other[] = L"Other.Profile";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
  RegCloseKey(key);

  Uninstall();
  EXPECT_FALSE(Exists(InstalledProgram()));
  EXPECT_FALSE(Exists(InstallFolder() + L"\\Uninstall.exe"));
  EXPECT_EQ(ReadBytes(notes), "mine");
  EXPECT_EQ(TextValue(kClassesZmp, nullptr), L"Other.Profile");
  EXPECT_FALSE(KeyExists(kClass));
  EXPECT_FALSE(KeyExists(kUninstallEntry));

  DeleteFileW(notes.c_str());
  RemoveDirectoryW(InstallFolder().c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, kClassesZmp);
}

}  // namespace
