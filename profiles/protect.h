// Protection of the share passwords stored in profiles: a password is XOR-ed with an MD5-based
// key stream derived from a build-wide key phrase and a random salt, and stored as "enc:" plus
// Base64. This keeps passwords from being read at a glance; it is not strong encryption.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo {

inline constexpr std::string_view kProtectedPrefix = "enc:";
inline constexpr std::size_t kProtectSaltSize = 8;

// The key phrase: the environment variable ZEMLO_PROFILE_KEY_PHRASE when set and non-empty, else
// the phrase the build was configured with (73 printable ASCII characters).
std::string ProfileKeyPhrase();

// The 16-byte MD5 digest of bytes.
std::string DigestBytes(std::string_view bytes);
// n key-stream bytes: the digests of key_phrase + salt + a 32-bit little-endian block counter
// (0, 1, ...), joined and cut to n. The two-argument form uses ProfileKeyPhrase().
std::string KeyStream(std::string_view salt, std::size_t n);
std::string KeyStream(std::string_view salt, std::size_t n, std::string_view key_phrase);
// data with each byte XOR-ed with the byte of stream at the same place; the result has the
// length of data (bytes beyond the end of stream stay as they are).
std::string XorBytes(std::string_view data, std::string_view stream);

// Standard Base64 (A-Z a-z 0-9 + /, '=' padding, no line breaks).
std::string Base64Encode(std::string_view bytes);
// Lenient Base64: characters outside the alphabet are skipped, decoding stops at the first '=',
// and missing padding is supplied. Never fails.
std::string Base64Decode(std::string_view text);

// The stored form of a clear password: "enc:" + Base64(0x01, 8-byte salt, 4-byte check, cipher),
// with a fresh salt from the system's random source. The empty password stays empty.
std::string ProtectPassword(std::string_view clear);
// ProtectPassword with a given salt (kProtectSaltSize bytes; other sizes give the empty text) and
// key phrase, for reproducible results.
std::string ProtectPasswordWithSalt(std::string_view clear, std::string_view salt,
                                    std::string_view key_phrase);

// The clear password of a stored one. Text not starting with exactly "enc:" is a clear password
// typed by hand and comes back unchanged. A damaged protected text, or one protected with another
// key phrase, gives the empty password; there is no error report.
std::string UnprotectPassword(std::string_view stored);
std::string UnprotectPasswordWithKey(std::string_view stored, std::string_view key_phrase);

}  // namespace zemlo
