#include "engine/usync.h"

namespace zemlo {

void TSyncThread::RunCopyPhase(const TEntryArray&, int32_t) {}

}  // namespace zemlo
