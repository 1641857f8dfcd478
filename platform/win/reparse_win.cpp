// Reading the reparse data of symbolic links and junctions on Windows.
#include "platform/win/reparse_win.h"

#include <cstring>

namespace zemlo {

namespace {

// SYMLINK_FLAG_RELATIVE of the symbolic link reparse data (ntifs.h, which MinGW does not ship).
constexpr ULONG kSymlinkFlagRelative = 1;

// The head of a symbolic link's or junction's reparse data (REPARSE_DATA_BUFFER).
struct ReparseBuffer {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

}  // namespace

bool ReadReparseData(HANDLE h, std::vector<char>* data, DWORD* code) {
  data->assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
  DWORD n = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data->data(),
                       static_cast<DWORD>(data->size()), &n, nullptr)) {
    *code = GetLastError();
    return false;
  }
  if (n < sizeof(ReparseBuffer)) {
    *code = ERROR_INVALID_DATA;
    return false;
  }
  data->resize(n);
  return true;
}

bool ParseLinkData(const std::vector<char>& data, LinkData* link) {
  ReparseBuffer head;
  std::memcpy(&head, data.data(), sizeof head);
  link->tag = head.tag;
  if (head.tag != IO_REPARSE_TAG_SYMLINK && head.tag != IO_REPARSE_TAG_MOUNT_POINT) return false;
  // Symbolic links carry a flags word before the names; junctions do not.
  std::size_t names = sizeof head;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    if (data.size() < names + sizeof(ULONG)) return false;
    ULONG flags = 0;
    std::memcpy(&flags, data.data() + names, sizeof flags);
    link->relative = (flags & kSymlinkFlagRelative) != 0;
    names += sizeof(ULONG);
  }
  auto name = [&](USHORT offset, USHORT length, std::wstring* out) {
    if (names + offset + length > data.size()) return false;
    out->assign(length / sizeof(wchar_t), L'\0');
    std::memcpy(out->data(), data.data() + names + offset, length);
    return true;
  };
  return name(head.substitute_offset, head.substitute_length, &link->substitute) &&
         name(head.print_offset, head.print_length, &link->print);
}

}  // namespace zemlo
