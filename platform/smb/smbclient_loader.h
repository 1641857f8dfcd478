// libsmbclient, loaded when a share is first used rather than linked into the program: linking
// it costs every start of the program some 25 ms of dynamic linking for the hundred-odd Samba
// libraries it pulls in, also for runs that never touch a share. smbclient_loader.cpp defines
// the smbc_* functions the program calls, each forwarding to the library loaded on first use;
// callers use <libsmbclient.h> as if linked. Platform-internal (POSIX only).
//
// Without the library, smbc_new_context returns null with errno ELIBACC (the library could not
// be opened) or ENOSYS (it lacks a function), and every other function fails as it would on a
// bad argument (null or -1, errno set; setters do nothing).
#pragma once

#include <string>

namespace zemlo {

// Why libsmbclient could not be loaded, as "libsmbclient could not be loaded (<loader's text>)";
// empty when it is loaded. Loads it first when that was not yet tried.
std::string SmbClientLoadError();

// Makes the next use load the library of this file name instead of libsmbclient.so.0, so that
// tests can see what a system without it does. Not for use while share operations are in
// progress; contexts made before belong to the library that made them.
void SetSmbClientLibraryForTesting(const char* file_name);

}  // namespace zemlo
