// Fuzz target of the profile reader: the input is the content of a profile file. LoadProfile
// must not crash; a profile that loads and saves must load back with the same options (texts
// trimmed as saving trims them), and a save may only be refused for a value that cannot be stored.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "profiles/profile.h"
#include "tests/fuzz/fuzz_check.h"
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
  std::string error;
  if (!zemlo::LoadProfile(path, &first, &error)) {
    ZEMLO_FUZZ_CHECK(!error.empty());
    ZEMLO_FUZZ_CHECK(SameOptions(first, zemlo::TSyncOptions()));
    return 0;
  }
  ZEMLO_FUZZ_CHECK(error.empty());

  // Saved over the input itself, so that the layout-keeping update is what is exercised.
  const bool storable = Storable(Trimmed(first.Source)) && Storable(Trimmed(first.Destination)) &&
                        Storable(Trimmed(first.LogFolder)) && Storable(Trimmed(first.Exclude)) &&
                        Storable(Trimmed(first.SourceUser)) && Storable(Trimmed(first.DestUser)) &&
                        Storable(Trimmed(first.MetricsFile));
  const bool saved = zemlo::SaveProfile(path, first, &error);
  ZEMLO_FUZZ_CHECK(saved == storable);
  if (!saved) return 0;

  zemlo::TSyncOptions expected = first;
  for (std::string* text :
       {&expected.Source, &expected.Destination, &expected.LogFolder, &expected.Exclude,
        &expected.SourceUser, &expected.DestUser, &expected.MetricsFile}) {
    *text = Trimmed(*text);
  }
  zemlo::TSyncOptions second;
  ZEMLO_FUZZ_CHECK(zemlo::LoadProfile(path, &second, &error));
  ZEMLO_FUZZ_CHECK(SameOptions(second, expected));
  return 0;
}
