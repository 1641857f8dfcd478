// Destination locks on POSIX (FileSystem::LockDestination): flock on a local destination folder
// itself, and flock on a lock file in a folder of the user's alone for a share destination. The
// system drops an flock when the last descriptor of it closes, which a dying process does, so no
// lock survives a crash. Platform-internal; safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zemlo {

// The name of the lock file a synchronize run holds open in a share destination's root, with a
// share mode that lets nobody else open it (see the share file system's LockDestination). It
// starts with kTempPrefix, so that listings hide it, but no pid follows the prefix, so that
// IsStaleTemporaryName never takes it for the remains of a run that is gone: a run's clean-up
// never removes it, held or not.
inline constexpr char kShareLockName[] = ".zemlo-tmp-lock";

// Locks the local folder root (opened read-only, links followed). See LockDestination for what
// is stored on failure; the holder's pid comes from /proc/locks.
std::unique_ptr<FolderLock> LockLocalFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err);

// Locks the share path root on this machine through the file LockFileName(root) in
// ShareLockFolder(), which holds the holder's pid while it is locked. See LockDestination for
// what is stored on failure.
std::unique_ptr<FolderLock> LockShareFolder(const std::string& root, std::int64_t* holder_pid,
                                            std::string* err);

// What names a share folder for its lock whatever the spelling of its path: the server's
// address (the host name resolved, see ServerAddress) and port, the share's name and the path
// below it, letter case folded (ASCII), "/" or "\", doubled, trailing and "." parts ignored.
// A path that is not a share path is taken as it is, lower-cased, with "/" for "\". Defined by
// the share code (smb/share_lock_key_smb.cpp), which parses share paths: the locks here depend on
// this declaration only, never on the share code's headers.
std::string ShareLockKey(std::string_view share_path);

// The name of a share path's lock file: "zemlo-destination-<MD5 of ShareLockKey>.lock".
std::string LockFileName(std::string_view share_path);

// The server's address as its lock key holds it: the host's first IPv4 address in numeric form
// when it has one, else its first IPv6 address ("::1" counts as "127.0.0.1", an IPv4 address
// written as IPv6 as that IPv4 address). A name resolves to both families in an order that
// depends on the network set-up, while the IPv4 form is the spelling users write. A host that
// does not resolve is its name, lower-cased. Defined with ShareLockKey.
std::string ServerAddress(const std::string& host);

// The folder that holds the share lock files: run_user (/run/user/<uid>) when it is a folder
// (not a link) of this user's with no access for group or others, else private (/tmp/zemlo-<uid>),
// made with mode 0700 when missing and used only when it is a folder (not a link) of this user's
// with no access for group or others. Empty with the reason in *err when neither is usable.
std::string LockFolderIn(const std::string& run_user, const std::string& private_folder,
                         std::string* err);
// LockFolderIn for this user: /run/user/<uid> or /tmp/zemlo-<uid>; the folder set by
// SetShareLockFolderForTesting instead when there is one.
std::string ShareLockFolder(std::string* err);
// Makes ShareLockFolder return folder as it is (empty: the user's own again), so that a test can
// take the part of another machine, whose lock files are not these.
void SetShareLockFolderForTesting(const std::string& folder);

// The pid in the first FLOCK line of proc_locks (the text of /proc/locks) that is on the file
// dev_major:dev_minor:inode, or 0 when there is none. /proc/locks writes the device numbers in
// hexadecimal and the inode in decimal.
std::int64_t FlockHolderIn(std::string_view proc_locks, unsigned dev_major, unsigned dev_minor,
                           std::uint64_t inode);

}  // namespace zemlo
