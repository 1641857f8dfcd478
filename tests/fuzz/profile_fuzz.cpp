// Fuzz target of the profile reader: the input is the content of a profile file. LoadProfile
// must not crash; a password kept in the keyring ("keyring:<id>") loads empty with a usable
// identifier, and one the keyring does not have is reported and never read; a profile that loads
// and saves (its passwords in the file or, for inputs of odd size, in a keyring in memory) must
// load back with the same options (texts trimmed as saving trims them), and a save may only be
// refused for a value that cannot be stored.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "profiles/profile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/fake_keyring.h"
#include "zemlo/engine/options.h"

namespace {

// A scratch folder of this process in memory-backed /dev/shm (or the temporary folder).
const std::string& ScratchFolder() {
  static const std::string folder = [] {
    for (std::string base : {"/dev/shm", "/tmp"}) {
      std::string name = base + "/zemlo-fuzz-XXXXXX";
      if (::mkdtemp(name.data())) return name;
    }
    std::abort();
  }();
  return folder;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

bool Storable(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

bool SameOptions(const zemlo::TSyncOptions& a, const zemlo::TSyncOptions& b) {
  return a.Mode == b.Mode && a.Source == b.Source && a.Destination == b.Destination &&
         a.LogFolder == b.LogFolder && a.LogName == b.LogName && a.Overwrite == b.Overwrite &&
         a.Purge == b.Purge && a.CopyThreads == b.CopyThreads &&
         a.CopyEmptyDirs == b.CopyEmptyDirs && a.Verify == b.Verify &&
         a.IgnoreDate == b.IgnoreDate && a.CompareMD5 == b.CompareMD5 &&
         a.IgnoreAgeErrors == b.IgnoreAgeErrors && a.ShowSame == b.ShowSame &&
         a.DelayDeletions == b.DelayDeletions && a.DelayDays == b.DelayDays &&
         a.Exclude == b.Exclude && a.SourceUser == b.SourceUser &&
         a.SourcePassword == b.SourcePassword && a.DestUser == b.DestUser &&
         a.DestPassword == b.DestPassword && a.AllowMassDeletion == b.AllowMassDeletion &&
         a.MetricsFile == b.MetricsFile && a.DetectMoves == b.DetectMoves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/p.zmp";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  zemlo::TSyncOptions first;
  zemlo::ProfileSecrets secrets;
  std::string error;
  if (!zemlo::LoadProfile(path, &first, &error, &secrets)) {
    ZEMLO_FUZZ_CHECK(!error.empty());
    ZEMLO_FUZZ_CHECK(SameOptions(first, zemlo::TSyncOptions()));
    return 0;
  }
  ZEMLO_FUZZ_CHECK(error.empty());
  for (const auto& [id, password] : {std::pair{&secrets.source_keyring_id, &first.SourcePassword},
                                     std::pair{&secrets.dest_keyring_id, &first.DestPassword}}) {
    if (id->empty()) continue;
    ZEMLO_FUZZ_CHECK(password->empty());
    for (char c : *id) ZEMLO_FUZZ_CHECK(c > ' ' && c <= '~');
  }
  // The keyring has no items yet: a profile that names one is refused with a line, its
  // passwords left empty.
  zemlo::testing::FakeKeyring keyring;
  std::string line;
  const bool fetched = zemlo::FetchKeyringPasswords(secrets, &keyring, &first, &line);
  ZEMLO_FUZZ_CHECK(fetched == (secrets.store() == zemlo::PasswordStore::kProfile));
  ZEMLO_FUZZ_CHECK(fetched == line.empty());
  if (!fetched) ZEMLO_FUZZ_CHECK(first.SourcePassword.empty() && first.DestPassword.empty());

  // Saved over the input itself, so that the layout-keeping update is what is exercised.
  const bool storable = Storable(Trimmed(first.Source)) && Storable(Trimmed(first.Destination)) &&
                        Storable(Trimmed(first.LogFolder)) && Storable(Trimmed(first.Exclude)) &&
                        Storable(Trimmed(first.SourceUser)) && Storable(Trimmed(first.DestUser)) &&
                        Storable(Trimmed(first.MetricsFile));
  const zemlo::ProfileSaveChoice choice{
      size % 2 ? zemlo::PasswordStore::kKeyring : zemlo::PasswordStore::kProfile, &keyring};
  const bool saved = zemlo::SaveProfile(path, first, &error, choice);
  ZEMLO_FUZZ_CHECK(saved == storable);
  if (!saved) return 0;

  zemlo::TSyncOptions expected = first;
  for (std::string* text :
       {&expected.Source, &expected.Destination, &expected.LogFolder, &expected.Exclude,
        &expected.SourceUser, &expected.DestUser, &expected.MetricsFile}) {
    *text = Trimmed(*text);
  }
  zemlo::TSyncOptions second;
  ZEMLO_FUZZ_CHECK(zemlo::LoadProfile(path, &second, &error, &secrets));
  ZEMLO_FUZZ_CHECK(zemlo::FetchKeyringPasswords(secrets, &keyring, &second, &line));
  ZEMLO_FUZZ_CHECK(SameOptions(second, expected));
  return 0;
}
