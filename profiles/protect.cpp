/*
 * Turns share passwords into the text a profile stores, and back. Protecting builds a binary blob
 * of version byte, salt, check bytes and XOR-ed password, then Base64-encodes it behind the
 * prefix; unprotecting takes the same layout apart and recomputes the check. Both directions
 * derive one key stream from key phrase and salt, so a change to the layout, the digest input
 * order or the counter bytes makes passwords already stored unreadable.
 */
#include "profiles/protect.h"

#include <cstdint>
#include <cstdlib>
#include <random>

#include "platform/md5.h"
#include "platform/system_random.h"
#include "profiles/key_phrase.h"  // generated: ZEMLO_DEFAULT_KEY_PHRASE

#ifndef ZEMLO_DEFAULT_KEY_PHRASE
#error "ZEMLO_DEFAULT_KEY_PHRASE must be defined by the build (see profiles/CMakeLists.txt)"
#endif

namespace zemlo {

namespace {

constexpr char kFormatVersion = 0x01;
constexpr std::size_t kCheckSize = 4;
// 1 + 8 + 4 = 13 bytes stand before the cipher.
constexpr std::size_t kHeaderSize = 1 + kProtectSaltSize + kCheckSize;
// Indexed by a 6-bit value; Base64Value is the inverse and has to change with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 for characters outside the alphabet.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The first four bytes of DigestBytes(key_phrase + salt + clear).
std::string CheckBytes(std::string_view key_phrase, std::string_view salt, std::string_view clear) {
  // The clear password is part of the input, so the check can be compared only after decryption.
  std::string input;
  input.reserve(key_phrase.size() + salt.size() + clear.size());
  input.append(key_phrase).append(salt).append(clear);
  return DigestBytes(input).substr(0, kCheckSize);
}

// A salt from the system's random source, std::random_device should that fail.
std::string RandomSalt() {
  std::string salt(kProtectSaltSize, '\0');
  if (SystemRandomBytes(salt.data(), salt.size())) return salt;
  std::random_device device;
  for (char& c : salt) c = static_cast<char>(device() & 0xFF);
  return salt;
}

}  // namespace

std::string ProfileKeyPhrase() {
  // Passwords saved under one phrase read back as empty once this variable changes.
  const char* phrase = std::getenv("ZEMLO_PROFILE_KEY_PHRASE");
  if (phrase && *phrase) return phrase;
  return ZEMLO_DEFAULT_KEY_PHRASE;
}

std::string DigestBytes(std::string_view bytes) {
  Md5Digest digest = Md5Of(bytes);
  // The digest is raw bytes and may hold a NUL, so its length is passed along.
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string KeyStream(std::string_view salt, std::size_t n) {
  return KeyStream(salt, n, ProfileKeyPhrase());
}

std::string KeyStream(std::string_view salt, std::size_t n, std::string_view key_phrase) {
  std::string out;
  // Whole 16-byte digests are appended, so out can pass n by up to 15 bytes before the cut: n = 20
  // takes two blocks, 32 bytes.
  out.reserve(n + 16);
  std::string block;
  for (std::uint32_t i = 0; out.size() < n; ++i) {
    block.assign(key_phrase).append(salt);
    // Shifting makes the bytes independent of the machine's byte order: block 258 appends 02 01 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((i >> shift) & 0xFF);
    out += DigestBytes(block);
  }
  out.resize(n);
  return out;
}

// XOR undoes itself, so the same call encrypts and decrypts.
std::string XorBytes(std::string_view data, std::string_view stream) {
  std::string out(data);
  for (std::size_t i = 0; i < out.size() && i < stream.size(); ++i) out[i] ^= stream[i];
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t left = bytes.size() - i;
    // The cast to an unsigned byte stops a negative char from setting the bits above its place.
    // "M" (0x4D) gives 0x4D0000, hence indexes 19 and 16: "TQ==".
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int value = Base64Value(c);
    // Skipped characters do not count towards the group of four.
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // A final group of 2 or 3 characters carries 1 or 2 bytes; a single character carries none.
  if (count == 2) {
    // Two characters hold 12 bits, the low 4 being filler: "TQ" gives 1232, and 1232 >> 4 is 77,
    // "M".
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

std::string ProtectPassword(std::string_view clear) {
  if (clear.empty()) return {};
  return ProtectPasswordWithSalt(clear, RandomSalt(), ProfileKeyPhrase());
}

std::string ProtectPasswordWithSalt(std::string_view clear, std::string_view salt,
                                    std::string_view key_phrase) {
  // The reader finds the fields by fixed offsets, so a salt of another size would shift them.
  if (clear.empty() || salt.size() != kProtectSaltSize) return {};
  std::string blob;
  blob.reserve(kHeaderSize + clear.size());
  blob += kFormatVersion;
  blob.append(salt);
  blob += CheckBytes(key_phrase, salt, clear);
  blob += XorBytes(clear, KeyStream(salt, clear.size(), key_phrase));
  return std::string(kProtectedPrefix) + Base64Encode(blob);
}

std::string UnprotectPassword(std::string_view stored) {
  return UnprotectPasswordWithKey(stored, ProfileKeyPhrase());
}

std::string UnprotectPasswordWithKey(std::string_view stored, std::string_view key_phrase) {
  if (stored.substr(0, kProtectedPrefix.size()) != kProtectedPrefix) return std::string(stored);
  std::string blob = Base64Decode(stored.substr(kProtectedPrefix.size()));
  // The size test comes first and keeps blob[0] and the offsets below in range.
  if (blob.size() < kHeaderSize || blob[0] != kFormatVersion) return {};
  // The views point into blob, which must stay unchanged while they are used.
  std::string_view view(blob);
  std::string_view salt = view.substr(1, kProtectSaltSize);
  std::string_view check = view.substr(1 + kProtectSaltSize, kCheckSize);
  std::string_view cipher = view.substr(kHeaderSize);
  std::string clear = XorBytes(cipher, KeyStream(salt, cipher.size(), key_phrase));
  if (CheckBytes(key_phrase, salt, clear) != check) return {};
  return clear;
}

}  // namespace zemlo
