// The MD5 digest of a file's content, and a thread that takes one while the run thread reads the
// other file of a pair (the comparison by content of large files).
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <functional>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/thread.h"

namespace zemlo {

// MD5 of a file's content. False with the system's message in *err. cancelled (may be empty) is
// polled between blocks; a true answer ends the hashing as a failure.
bool FileMD5(FileSystem* fs, const TreePath& path, Md5Digest* digest, std::string* err,
             const std::function<bool()>& cancelled = {});

class THashThread : public Thread {
 public:
  // Hashes the file rel below root (see TreePath).
  THashThread(FileSystem* fs, std::string root, std::string rel)
      : Fs(fs), HashRoot(std::move(root)), HashRel(std::move(rel)) {}
  FileSystem* const Fs;
  std::string HashRoot;
  std::string HashRel;
  Md5Digest Digest{};
  bool Ok = false;
  std::string ErrorText;
  // Polled between blocks; a true answer ends the hashing as a failure (a stop request).
  std::function<bool()> Cancelled;

 protected:
  void Execute() override;
};

}  // namespace zemlo
