// Bytes from the operating system's random source, for salts.
#pragma once

#include <cstddef>

namespace zemlo {

// Fills out with n random bytes (getrandom, then /dev/urandom on POSIX; BCryptGenRandom on
// Windows). False when the system gave fewer.
bool SystemRandomBytes(char* out, std::size_t n);

}  // namespace zemlo
