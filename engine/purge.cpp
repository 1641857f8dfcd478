#include "engine/usync.h"

namespace zemlo {

void TSyncThread::PurgeRightOnly(const TEntryArray&, int32_t) {}
bool TSyncThread::HoldFile(const std::string&, const std::string&, const std::string&) {
  return false;
}
void TSyncThread::CleanHoldingFolder(const std::string&) {}
bool TSyncThread::IsFolderEmpty(const std::string&) { return true; }

}  // namespace zemlo
