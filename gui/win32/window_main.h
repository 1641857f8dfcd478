// The Win32 window's start: the program's entry for the window (ZemloWindowMain, found by the
// program in its own file) and the message loop that gives the window its keyboard (Tab order
// and mnemonics through IsDialogMessage, the accelerators). Window thread only.
#pragma once

#include <windows.h>

namespace zemlo::win32 {

// Sets up COM and the common controls for the window's thread; once per thread.
void PrepareWindowThread();
// The loop of the window until WM_QUIT; returns its exit code.
int RunMessageLoop(HWND window, HACCEL accelerators);
// Handles msg as the window's loop does (accelerators, dialog keys, dispatch); for tests that
// pump messages themselves.
void DispatchWindowMessage(HWND window, HACCEL accelerators, MSG* msg);

}  // namespace zemlo::win32
