// What only the POSIX file system offers beyond file_system.h: switches for tests that make it
// take the ways it takes on older kernels and file systems. Set them only while no run is in
// progress.
#pragma once

namespace zemlo {

// Makes the local file system resolve tree paths one component at a time, as it does on kernels
// without openat2, so that tests cover both ways. Not for use while a run is in progress.
void SetOpenat2DisabledForTesting(bool disabled);
// Makes the local file system write every copy under a temporary name, as it does where the
// file system cannot make unnamed files (O_TMPFILE), so that tests cover both ways. Not for use
// while a run is in progress.
void SetTmpfileDisabledForTesting(bool disabled);
// Makes the local file system take renameat2's RENAME_NOREPLACE as refused (as FUSE file
// systems refuse it), so that names that must be new are given by a hard link or a placeholder.
// Not for use while a run is in progress.
void SetRenameNoReplaceDisabledForTesting(bool disabled);
// Makes the local file system take hard links as refused (as exFAT and FAT refuse them), so
// that names that must be new are given through a placeholder made exclusively. Not for use
// while a run is in progress.
void SetHardLinksDisabledForTesting(bool disabled);
// Whether the local copy sessions hold their complete copies unnamed until CopySession::Commit
// (on by default); off, every copy is flushed and named before CopyFile returns, as
// FileSystem::CopyFile does. Not for use while a run is in progress.
void SetCopyHoldingEnabled(bool enabled);
bool CopyHoldingEnabled();

}  // namespace zemlo
