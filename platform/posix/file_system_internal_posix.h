// Platform-internal parts of the file systems behind FileSystem::Default(), a router that sends
// share paths to the share file system (libsmbclient) and every other path to the local one:
// the two implementations, and the local entry points the share file system's copies between a
// local folder and a share use. Not for use above platform/. Safe for concurrent use.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/share_path.h"

namespace zemlo {

// The process-wide local file system; never null, never freed. Share paths are refused by it.
FileSystem* LocalFileSystem();
// The process-wide share file system; never null, never freed. Takes share paths only.
FileSystem* ShareFileSystem();

// ShareFileSystem()->CopyFile that also tells on_temp (may be empty) the path below to.root of the
// temporary file on the share as soon as it exists, so that whoever watches the copy from another
// process can remove it should the copying process die.
CopyOutcome ShareCopyFile(const TreePath& from, const TreePath& to, CopyTarget target,
                          const CopyProgressFn& progress,
                          const std::function<void(const std::string&)>& on_temp, std::string* err);

// A fresh temporary file name (IsTemporaryName holds for it), unique within the process and
// telling later runs which process wrote it.
std::string NewTempName();

// Opens the regular file at p for reading (no link followed, the last part included) and stores
// what fstat says about it in *st. Returns the descriptor (the caller closes it), or -1 with
// errno and *err: ELOOP when a link stands at p or in its way, ENOENT when nothing is there.
int OpenLocalSource(const TreePath& p, struct stat* st, std::string* err);

// Writes a new file at to (creating its missing folders) through a temporary file in its folder:
// fill(fd) writes the content and returns kCopied, or what stopped it; the file is made with
// mode (less the umask), gets mtime when complete, is flushed to the disk and then takes the name
// to: renamed over it with CopyTarget::kReplace, never over anything with kNew (kTargetExists).
// Whatever fill returns but kCopied, and every failure, leaves an existing file at to untouched
// and removes the temporary file.
CopyOutcome WriteLocalFileThroughTemp(const TreePath& to, CopyTarget target, mode_t mode,
                                      const struct timespec& mtime,
                                      const std::function<CopyOutcome(int fd)>& fill,
                                      std::string* err);

}  // namespace zemlo
