// Fuzz target of the password decoder: any text after "enc:" gives a password or the empty text.
// A password that comes out must protect and decode back to itself; Base64 must round-trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "profiles/protect.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kKeyPhrase =
    "Fixed key phrase for the protected-password fuzzing, seventy-three long!!";
static_assert(kKeyPhrase.size() == 73);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string clear = zemlo::UnprotectPasswordWithKey(
      std::string(zemlo::kProtectedPrefix) + std::string(text), kKeyPhrase);
  if (!clear.empty()) {
    const std::string salt(zemlo::kProtectSaltSize, '\x5A');
    const std::string stored = zemlo::ProtectPasswordWithSalt(clear, salt, kKeyPhrase);
    ZEMLO_FUZZ_CHECK(zemlo::UnprotectPasswordWithKey(stored, kKeyPhrase) == clear);
  }
  // Without the prefix the text is a clear password, unchanged.
  if (!text.starts_with(zemlo::kProtectedPrefix)) {
    ZEMLO_FUZZ_CHECK(zemlo::UnprotectPasswordWithKey(text, kKeyPhrase) == text);
  }
  ZEMLO_FUZZ_CHECK(zemlo::Base64Decode(zemlo::Base64Encode(text)) == text);
  return 0;
}
