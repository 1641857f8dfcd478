// The versions a destination's holding folder keeps (files a purge held, and the old versions
// of replaced files), and putting them back: the core of the command line's /versions and
// /restore, and of the window's held-versions dialog. Nothing here changes anything but what a
// restore puts back and the files that stand in its way, which are held first. One thread at a
// time per object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/share_connector.h"
#include "zemlo/engine/options.h"

namespace zemlo {

struct THeldVersion {
  std::string Path;      // the original path, relative to the destination
  std::string HeldPath;  // where it is held, relative to the destination
  int64_t HeldTime = 0;  // the moment it was held (its last-write time), seconds since the epoch
  int64_t Size = 0;
  // The destination holds a file at Path again, so this version was replaced by a newer one;
  // otherwise the file was purged.
  bool Replaced = false;
};

// "replaced" or "purged".
const char* HeldKindName(const THeldVersion& v);
// The moment of holding as local time, "yyyy-mm-dd hh:nn:ss".
std::string HeldTimeText(int64_t epoch_sec);
// One held version as one JSON object on one line: path, held_path, held_at, held_time, size,
// kind. Bytes of a name that are not UTF-8 are written as the text "\xHH", as the log does.
std::string HeldVersionJson(const THeldVersion& v);
// "yyyy-mm-dd hh:nn" (local time) as the last second of that minute, for "held at or before".
// False when text is not such a time.
bool ParseAsOfTime(std::string_view text, int64_t* epoch_sec);
// A path as the user gives it, relative to the destination: blanks around it, "./" before it
// and separators after it dropped, "/" taken for the system's separator. Empty for the whole
// destination (also ".").
std::string NormaliseHeldPath(std::string_view path);

// The latest version of each original path held at or before as_of (0: the latest of all),
// by path.
std::vector<THeldVersion> LatestVersions(const std::vector<THeldVersion>& versions, int64_t as_of);

struct TRestoreRequest {
  std::string Below;     // a file or folder, relative to the destination; empty: everything
  int64_t AsOf = 0;      // the latest version held at or before this moment; 0: the latest
  std::string ToFolder;  // where the paths are put back below; empty: the destination itself
};

struct TRestoreResult {
  int32_t Restored = 0;
  int32_t Failed = 0;
  int32_t HeldInTheWay = 0;  // files that stood where a version went, held first
  bool NothingFound = false;
  bool CouldNotRun = false;  // the destination could not be reached or is in use by a run
};

// The line a restore into the destination ends with.
inline constexpr const char* kRestoreHint =
    "Note: the next synchronize makes the destination follow the source again and may put the "
    "source's files back over the restored ones, unless the source is restored too. To put held "
    "versions elsewhere, restore with /to FOLDER.";

class THoldingFolder {
 public:
  // options: the profile's (Destination, DestUser, DestPassword). fs and connector: null for
  // the system's.
  explicit THoldingFolder(const TSyncOptions& options, FileSystem* fs = nullptr,
                          ShareConnector* connector = nullptr);
  // Ends the share connection Open made.
  ~THoldingFolder();
  THoldingFolder(const THoldingFolder&) = delete;
  THoldingFolder& operator=(const THoldingFolder&) = delete;

  // Connects a share destination with its user name and password and checks that the
  // destination exists. False with the line that says why in *err.
  bool Open(std::string* err);

  // The held versions at or below the path below (NormaliseHeldPath form; empty: all), by path
  // and then by the moment of holding. A destination without a holding folder holds none. False
  // with *err when the holding folder or a folder in it cannot be listed (what was listed is
  // in *out).
  bool List(std::string_view below, std::vector<THeldVersion>* out, std::string* err);

  // Puts back, for every path at or below request.Below, its latest version held at or before
  // request.AsOf, at its place in the destination or below request.ToFolder. A restore never
  // writes over anything: a file that stands in the way is held first (in the holding folder of
  // the tree it stands in), a folder there fails that path. line gets every log line: one per
  // restored file, each failure, and, for a restore into the destination, kRestoreHint last.
  TRestoreResult Restore(const TRestoreRequest& request,
                         const std::function<void(const std::string&)>& line);

 private:
  const TSyncOptions options_;
  FileSystem* fs_;
  ShareConnector* connector_;
  std::string connected_root_;
};

}  // namespace zemlo
