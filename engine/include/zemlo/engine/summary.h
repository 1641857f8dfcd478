// What a run did: filled by the run and handed to the face with its status and at its end.
// A plain record; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/engine/options.h"

namespace zemlo {

struct TSyncSummary {
  TSyncMode Mode = TSyncMode::Compare;
  int32_t LeftCount = 0, RightCount = 0;
  int32_t NewCount = 0, NewerCount = 0, OlderCount = 0, SameCount = 0, UnknownCount = 0;
  int32_t RightOnlyCount = 0;
  int32_t CopiedCount = 0, CopyFailures = 0;
  int32_t VerifiedCount = 0, VerifyFailures = 0;
  int32_t PurgedCount = 0, PurgeFailures = 0;
  int32_t HeldCount = 0, HoldFailures = 0;
  int32_t DirsRemoved = 0, DirRemoveFailures = 0;
  // Of DirRemoveFailures, those for another reason than the folder still holding something (an
  // excluded item, a file that could not be purged): errors of the run.
  int32_t DirRemoveErrors = 0;
  int32_t HeldExpiredCount = 0;
  // Destination files whose old version a copy kept in the holding folder before it replaced
  // them (HoldReplaced).
  int32_t HeldReplacedCount = 0;
  // 1 when the destination could not be flushed to the disk at the end of the run.
  int32_t FlushFailures = 0;
  int64_t BytesCopied = 0;
  // Files renamed into their new place on the destination instead of copied (DetectMoves), and
  // their bytes, which were not copied.
  int32_t MovedCount = 0;
  int64_t BytesMoved = 0;
  int32_t ErrorCount = 0;
  double ScanSeconds = 0;
  double SyncSeconds = 0;
  std::string LogFile;
  std::string ReportFile;
  bool CouldNotRun = false;
  bool Stopped = false;
  // The log line that ended a run that could not run ("Error -- ..."), for the face to show with
  // its message; empty when there is none to show.
  std::string EndReason;
};

}  // namespace zemlo
