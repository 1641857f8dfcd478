#include "hash.h"

#include <cstdint>
#include <memory>

namespace zemlo {

bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled) {
  std::unique_ptr<ReadableFile> file = fs->OpenForRead(path, err);
  if (!file) return false;
  // Large blocks: the digest is the same whatever the block size, and the reading is faster.
  constexpr std::size_t kBlock = 1u << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  Md5 md5;
  for (;;) {
    if (cancelled && cancelled()) {
      if (err) *err = "Stopped";
      return false;
    }
    std::int64_t n = file->Read(buf.get(), kBlock, err);
    if (n < 0) return false;
    if (n == 0) break;
    md5.Update(buf.get(), static_cast<std::size_t>(n));
  }
  *digest = md5.Final();
  return true;
}

void THashThread::Execute() {
  Ok = FileMD5(Fs, TreePath{HashRoot, HashRel}, &Digest, &ErrorText, Cancelled);
  if (Ok) ErrorText.clear();
}

}  // namespace zemlo
