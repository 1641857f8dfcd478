// A check for the fuzz targets: unlike assert, it holds in every build type, and it names the
// broken property before aborting, so that a crash report says what went wrong.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZEMLO_FUZZ_CHECK(condition)                                                         \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
