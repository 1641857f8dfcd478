// The program's own files (profiles, settings, the metrics file, an exported list), read and
// written whole. Reading takes regular files only, up to a size limit. Writing is one step: the
// text goes to a new temporary file in the target's folder, named with kTempPrefix like every
// temporary file of the program (so that a later run's clean-up of stale temporaries recognises one
// a killed process left), made exclusively without following a link at its name (POSIX: O_EXCL |
// O_NOFOLLOW; Windows: CREATE_NEW on the reparse point itself), flushed to the disk (fsync,
// FlushFileBuffers) and then renamed over the target. One implementation per platform
// (posix/whole_file_posix.cpp, win/whole_file_win.cpp). Safe for concurrent use on different
// targets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zemlo {

// Why ReadRegularFile failed.
enum class ReadFailure {
  kNone,
  kMissing,     // nothing at the path (or a link to nothing, or a path through a file)
  kNotRegular,  // a folder, FIFO, device or socket
  kTooLarge,    // more than max_size bytes
  kSystem,      // the system refused (permissions, I/O error); the reason is in *err
};

// Reads the whole regular file at path (links followed) into *content. Anything but a regular
// file is refused without reading it, and the file is opened without blocking, so a FIFO or a
// device never stalls the caller. False with *failure (and, for kSystem, the system's reason in
// *err) set; *content is then empty.
bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string* content,
                     ReadFailure* failure, std::string* err);

// Why the thing at path, which is not a regular file, cannot be read as one ("Is a directory"
// for a folder).
std::string NotRegularReason(const std::string& path);

// True when users other than the file's owner may read the file at path (links followed):
// POSIX: its group or others have read permission; Windows: its access list lets a user other
// than the current one, the system and the administrators read it. False when it cannot be told.
bool ReadableByOthers(const std::string& path);
// The command that makes the file at path readable by its owner alone ("chmod 600 PATH").
std::string MakePrivateCommand(const std::string& path);

// What a link (POSIX: a symbolic link; Windows: a symbolic-link reparse point) standing at the
// target's path becomes.
enum class LinkAtTarget {
  // The file at the end of the chain of links is written (a relative link text is taken from the
  // folder of the link that holds it), so the links stay; a dangling link gives the missing file
  // it names, which is then created.
  kFollow,
  // The link itself is replaced by the new file; what it leads to is never touched.
  kReplace,
};

// Who may read the written file.
enum class WholeFileAccess {
  // An existing file keeps its owner, group and mode as far as the process may set them (only the
  // super-user gives a file away; a member of the old group keeps the group), on Windows its
  // attributes; a new file gets 0666 less the umask.
  kKeep,
  // The text holds a secret: as kKeep without any permission bit beyond 0600 (a new file gets
  // 0600; on Windows an access list for the current user alone), set before the text is written.
  kPrivate,
  // Readable by all whatever the umask (0644), for a reader that runs as another user; nothing is
  // taken over from a file that stood at the target.
  kReadableByAll,
};

struct WholeFileOptions {
  LinkAtTarget link = LinkAtTarget::kFollow;
  WholeFileAccess access = WholeFileAccess::kKeep;
  // The target's folder is created (with its parents) when missing.
  bool create_folder = false;
  // Where no temporary file can be made or renamed in the target's folder (a read-only or sticky
  // folder, a file mounted over) while an existing target itself is writable, the target is
  // rewritten in place instead (truncated, written, flushed). Off: such a write fails.
  bool rewrite_in_place_when_no_room = false;
};

// How a write left the file's access.
struct WholeFileOutcome {
  // A kPrivate write made an existing file readable by fewer users than before; narrowed_how says
  // how in words ("its mode from 0644 to 0600", "its access list to you alone").
  bool narrowed = false;
  std::string narrowed_how;
};

// Writes text as the file at path, as described above. A target path that ends in a separator,
// or names a folder, is refused. False with the system's reason in *err (may be null) when any
// step failed: the old file is then as it was (unless the in-place rewrite itself failed) and no
// temporary file is left behind. *outcome (may be null) is set on success and cleared on failure.
bool WriteWholeFile(const std::string& path, std::string_view text, const WholeFileOptions& options,
                    WholeFileOutcome* outcome, std::string* err);

// Calls fn (when set) with the temporary file's path as soon as it exists, before the text is
// written, so that tests can look at its name or stand in for a process killed just there. Not
// for use while other writes are under way.
void SetWholeFileTempHookForTesting(std::function<void(const std::string& temp_path)> fn);
// Each system's writer calls this once its temporary file exists.
void CallWholeFileTempHook(const std::string& temp_path);

}  // namespace zemlo
