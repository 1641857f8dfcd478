// Test helpers: a temporary folder removed at the end of the test, and small file utilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemlo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes content to path, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
// Sets a file's (or link's) modification time, seconds since the epoch.
void SetMtime(const std::string& path, std::int64_t sec, long nsec = 0);
std::int64_t Mtime(const std::string& path);
bool PathExists(const std::string& path);
// Names inside a folder, sorted ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> ListNames(const std::string& folder);
// Every file below root as relative paths, sorted.
std::vector<std::string> ListTree(const std::string& root);

}  // namespace zemlo::testing
