#include "gui/win32/message_prompter.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <vector>

#include "gui/win32/modal_form.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

namespace {

PCWSTR TaskIcon(desktop::BoxIcon icon) {
  switch (icon) {
    case desktop::BoxIcon::kInformation:
      return TD_INFORMATION_ICON;
    case desktop::BoxIcon::kWarning:
      return TD_WARNING_ICON;
    case desktop::BoxIcon::kError:
      return TD_ERROR_ICON;
    case desktop::BoxIcon::kQuestion:
      break;
  }
  return TD_INFORMATION_ICON;
}

UINT BoxIconFlag(desktop::BoxIcon icon) {
  switch (icon) {
    case desktop::BoxIcon::kInformation:
      return MB_ICONINFORMATION;
    case desktop::BoxIcon::kWarning:
      return MB_ICONWARNING;
    case desktop::BoxIcon::kError:
      return MB_ICONERROR;
    case desktop::BoxIcon::kQuestion:
      break;
  }
  return MB_ICONQUESTION;
}

// "Zemlo profiles|*.zmp|All files|*.*" as the dialogs take it: pairs ended by NULs, and a NUL more.
std::wstring DialogFilter(const std::string& filter) {
  std::wstring out = W(filter);
  for (wchar_t& c : out) {
    if (c == L'|') c = L'\0';
  }
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::optional<std::string> FileDialog(HWND owner, const desktop::FileDialogSpec& spec, bool save) {
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring start = W(spec.file_name);
  if (start.size() < file.size()) std::copy(start.begin(), start.end(), file.begin());
  const std::wstring filter = DialogFilter(spec.filter);
  const std::wstring title = W(spec.title);
  const std::wstring suffix = W(spec.default_suffix);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = suffix.empty() ? nullptr : suffix.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen) return std::nullopt;
  return U(file.data());
}

}  // namespace

void MessagePrompter::Message(const std::string& title, const std::string& text,
                              desktop::BoxIcon icon) {
  MessageBoxW(owner_, W(text).c_str(), W(title).c_str(), MB_OK | BoxIconFlag(icon));
}

int MessagePrompter::Ask(const desktop::Question& question) {
  // A task dialog shows the question's own buttons with their mnemonics; Escape (or the close
  // button) answers with the escape button, or the last one when there is none.
  std::vector<std::wstring> captions;
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < question.buttons.size(); ++i)
    captions.push_back(W(question.buttons[i].caption));
  for (std::size_t i = 0; i < captions.size(); ++i) {
    buttons.push_back({static_cast<int>(100 + i), captions[i].c_str()});
  }
  const std::wstring title = W(question.title);
  const std::wstring text = W(question.text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner_;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TaskIcon(question.icon);
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = 100 + question.default_index;
  int pressed = 0;
  const int escape = question.escape_index >= 0 ? question.escape_index
                                                : static_cast<int>(question.buttons.size()) - 1;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)) || pressed == IDCANCEL ||
      pressed < 100 || pressed >= 100 + static_cast<int>(question.buttons.size())) {
    return question.buttons[escape].result;
  }
  return question.buttons[pressed - 100].result;
}

std::optional<std::string> MessagePrompter::PickFolder(const std::string& title,
                                                       const std::string& start) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
  dialog->SetTitle(W(title).c_str());
  if (!start.empty()) {
    IShellItem* folder = nullptr;
    if (SUCCEEDED(SHCreateItemFromParsingName(W(start).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  if (SUCCEEDED(dialog->Show(owner_))) {
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->GetResult(&item))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = U(path);
        CoTaskMemFree(path);
      }
      item->Release();
    }
  }
  dialog->Release();
  return chosen;
}

std::optional<std::string> MessagePrompter::SaveFile(const desktop::FileDialogSpec& spec) {
  return FileDialog(owner_, spec, true);
}

std::optional<std::string> MessagePrompter::OpenFile(const desktop::FileDialogSpec& spec) {
  return FileDialog(owner_, spec, false);
}

std::optional<std::string> MessagePrompter::PromptText(const std::string& title,
                                                       const std::string& prompt,
                                                       const std::string& initial) {
  constexpr int kWidth = 420, kHeight = 110;
  ModalForm form(owner_, title, kWidth, kHeight);
  if (form.window() == nullptr) return std::nullopt;
  form.Add(L"STATIC", prompt, SS_LEFT, 0, 10, 10, kWidth - 20, 20);
  HWND edit = form.Add(L"EDIT", initial, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 3001, 10, 34,
                       kWidth - 20, 22);
  SetAccessibleName(edit, prompt);
  form.Add(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, kWidth - 190, kHeight - 36, 85,
           26);
  form.Add(L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, kWidth - 95, kHeight - 36, 85,
           26);
  if (!form.Run()) return std::nullopt;
  return ControlText(edit);
}

}  // namespace zemlo::win32
