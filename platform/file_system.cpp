// What every file system shares: joining paths, naming a tree path in full and the folder
// identity of a file system that gives none.
#include "platform/file_system.h"

namespace zemlo {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  out.push_back(kPathDelim);
  out.append(name);
  return out;
}

std::string_view ParentFolder(std::string_view path) {
  const std::size_t pos = path.find_last_of(kPathDelim);
  return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos);
}

std::string_view LastName(std::string_view path) {
  const std::size_t pos = path.find_last_of(kPathDelim);
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

bool FileSystem::FolderIdentity(const std::string&, FolderId* id, std::string* real_path,
                                std::string* err) {
  *id = FolderId();
  if (real_path) real_path->clear();
  if (err) *err = "this file system tells no folder identity";
  return false;
}

std::string TreePath::Full() const {
  if (rel.empty()) return std::string(root);
  return JoinPath(root, rel);
}

}  // namespace zemlo
