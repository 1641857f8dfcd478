# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the POSIX
# thread model, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZEMLO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEMLO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEMLO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEMLO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEMLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs carry their runtime (libstdc++, libgcc, winpthread) inside, so that they run
# without DLLs beside them, under Wine as on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Test programs are started through Wine when ctest runs them on Linux.
find_program(ZEMLO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ZEMLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEMLO_WINE})
endif()
