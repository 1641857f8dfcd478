// The comparison of the two sides' sorted entries: pairing, classifying by time, size or content
// (MD5, hashed on helper threads for large files) and the counts of each status. Run thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "entries.h"
#include "internal_only.h"
#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/thread.h"

namespace zemlo {

class TSyncThread;

class THashThread : public Thread {
 public:
  // Hashes the file rel below root (see TreePath).
  THashThread(FileSystem* fs, std::string root, std::string rel)
      : HashRoot(std::move(root)), HashRel(std::move(rel)), fs_(fs) {}
  std::string HashRoot;
  std::string HashRel;
  Md5Digest Digest{};
  bool Ok = false;
  std::string ErrorText;
  // Polled between blocks; a true answer ends the hashing as a failure (a stop request).
  std::function<bool()> Cancelled;

 protected:
  void Execute() override;

 private:
  FileSystem* fs_;
};

void CompareSides(TSyncThread& run, TEntryArray& left, TEntryArray& right, int32_t left_count,
                  int32_t right_count);
TEntryStatus CompareByMD5(TSyncThread& run, const TEntry& l, const TEntry& r);
// MD5 of a file's content. False with the system's message in *err. cancelled (may be empty) is
// polled between blocks; a true answer ends the hashing as a failure.
bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled = {});
void RecountStatuses(TSyncThread& run, const TEntryArray& left, const TEntryArray& right,
                     int32_t left_count, int32_t right_count);

}  // namespace zemlo
