// The part of the whole-file writer that every system shares: the tests' look at its temporary
// file.
#include "platform/whole_file.h"

#include <mutex>
#include <utility>

namespace zemlo {

namespace {

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_temp_hook;

}  // namespace

void SetWholeFileTempHookForTesting(std::function<void(const std::string& temp_path)> fn) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_temp_hook = std::move(fn);
}

void CallWholeFileTempHook(const std::string& temp_path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    hook = g_temp_hook;
  }
  if (hook) hook(temp_path);
}

}  // namespace zemlo
