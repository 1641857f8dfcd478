// The check of a run's options before it starts, and the number of copy workers it takes.
#include <string>
#include <utility>

#include "base/text.h"
#include "filters.h"
#include "folder_overlap.h"
#include "platform/file_system.h"
#include "rules.h"
#include "zemlo/engine/options.h"

namespace zemlo {

// Normalises both folders in the caller's options, and they stay so even when the check fails. The
// first fault found ends the check with its text in message, which may be null and is emptied on
// success.
bool ValidateOptions(TSyncOptions& options, bool allow_missing_dest, std::string* message,
                     FileSystem* fs) {
  if (fs == nullptr) fs = FileSystem::Default();
  options.Source = NormaliseFolder(options.Source);
  options.Destination = NormaliseFolder(options.Destination);
  auto fail = [&](std::string text) {
    if (message) *message = std::move(text);
    return false;
  };
  if (options.Source.empty()) return fail("Please enter the SOURCE (left) folder.");
  if (options.Destination.empty()) return fail("Please enter the DESTINATION (right) folder.");
  // Works on the normalised folders, and folds ASCII letters only.
  if (SameTextIgnoringAsciiCase(options.Source, options.Destination))
    return fail("The source and destination are the same folder.");
  // A UNC path given with a user name passes without being looked up, so success does not prove
  // that this folder can be reached. The destination has the same exception, besides
  // allow_missing_dest.
  bool source_ok = (IsUncPath(options.Source) && !TrimText(options.SourceUser).empty()) ||
                   fs->FolderExists(options.Source);
  if (!source_ok) return fail("The source folder does not exist: " + options.Source);
  bool dest_ok = (IsUncPath(options.Destination) && !TrimText(options.DestUser).empty()) ||
                 allow_missing_dest || fs->FolderExists(options.Destination);
  if (!dest_ok) return fail("The destination folder does not exist: " + options.Destination);
  // Each list travels with its option's name so that the error can say which one is at fault.
  for (const auto& [key, list] : {std::pair{"ExcludePatterns", &options.ExcludePatterns},
                                  std::pair{"IncludePatterns", &options.IncludePatterns}}) {
    if (std::string why = PatternListError(key, *list); !why.empty()) return fail(std::move(why));
  }
  // Checked last: it needs both folders normalised and the existing ones known to exist.
  std::string overlap = FolderOverlapMessage(options, fs);
  if (!overlap.empty()) return fail(std::move(overlap));
  if (message) message->clear();
  return true;
}

// The result is always 1 to 5: 0 or less gives the default of 4, 3 stays 3, and 9 is cut to 5.
int32_t EffectiveCopyThreads(const TSyncOptions& options) {
  if (options.CopyThreads <= 0) return 4;
  if (options.CopyThreads > 5) return 5;
  return options.CopyThreads;
}

}  // namespace zemlo
