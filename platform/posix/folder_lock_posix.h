// Destination locks on POSIX (FileSystem::LockDestination): flock on a local destination folder
// itself, and flock on a lock file in the user's runtime folder for a share destination. The
// system drops an flock when the last descriptor of it closes, which a dying process does, so no
// lock survives a crash. Platform-internal; safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zemlo {

// Locks the local folder root (opened read-only, links followed). See LockDestination for what
// is stored on failure; the holder's pid comes from /proc/locks.
std::unique_ptr<FolderLock> LockLocalFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err);

// Locks the share path root through the file LockFileName(root) in RuntimeFolder(), which holds
// the holder's pid while it is locked. See LockDestination for what is stored on failure.
std::unique_ptr<FolderLock> LockShareFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err);

// The name of a share path's lock file: one name for every spelling of one folder (ASCII letter
// case, "/" or "\", the default port written or not, doubled or trailing separators).
std::string LockFileName(std::string_view share_path);

// The pid in the first FLOCK line of proc_locks (the text of /proc/locks) that is on the file
// dev_major:dev_minor:inode, or 0 when there is none. /proc/locks writes the device numbers in
// hexadecimal and the inode in decimal.
std::int64_t FlockHolderIn(std::string_view proc_locks, unsigned dev_major, unsigned dev_minor,
                           std::uint64_t inode);

}  // namespace zemlo
