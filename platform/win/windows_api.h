// windows.h for files that also use FileSystem: its macros DeleteFile, MoveFile and CopyFile
// would otherwise rename the interface's member functions of the same names.
#pragma once

#include <windows.h>
// winioctl.h needs the types of windows.h first.
#include <winioctl.h>

#undef DeleteFile
#undef MoveFile
#undef CopyFile
