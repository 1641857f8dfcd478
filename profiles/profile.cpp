#include "profiles/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "profiles/ini.h"
#include "profiles/protect.h"

namespace zemlo {

namespace {

constexpr uint16_t kDefaultDelayDays = 7;
constexpr int32_t kDefaultCopyThreads = 0;

// The Boolean entries, in the order they are written.
struct FlagEntry {
  const char* key;
  bool TSyncOptions::*field;
};
constexpr FlagEntry kFlags[] = {
    {"Overwrite", &TSyncOptions::Overwrite},
    {"Purge", &TSyncOptions::Purge},
    {"CopyEmptyDirs", &TSyncOptions::CopyEmptyDirs},
    {"Verify", &TSyncOptions::Verify},
    {"IgnoreDate", &TSyncOptions::IgnoreDate},
    {"CompareMD5", &TSyncOptions::CompareMD5},
    {"IgnoreAgeErrors", &TSyncOptions::IgnoreAgeErrors},
    {"ShowSame", &TSyncOptions::ShowSame},
    {"DelayDeletions", &TSyncOptions::DelayDeletions},
};

// Removes leading and trailing characters with codes 0 to 32.
std::string TrimControlAndBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

std::string ReadText(const IniFile& ini, const char* key) {
  std::string value;
  ini.Get(kProfileSection, key, &value);
  return value;
}

// A whole decimal integer with an optional sign that fits 64 bits; false for anything else.
bool ParseInteger(std::string_view text, int64_t* value) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Blanks around the number are forgiven: a hand-edited "DelayDays = 5" means 5, not the default.
int64_t ReadInteger(const IniFile& ini, const char* key, int64_t fallback) {
  int64_t value = 0;
  return ParseInteger(TrimControlAndBlanks(ReadText(ini, key)), &value) ? value : fallback;
}

}  // namespace

bool LoadProfile(const std::string& file_name, TSyncOptions* options, std::string* error_text) {
  std::string unused;
  if (!error_text) error_text = &unused;
  error_text->clear();
  if (!options) {
    *error_text = "No options to load the profile into: " + file_name;
    return false;
  }
  *options = TSyncOptions();

  struct stat st;
  if (::stat(file_name.c_str(), &st) != 0) {
    int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) {
      *error_text = "Profile not found: " + file_name;
    } else {
      *error_text = "Could not read profile: " + file_name + " (" +
                    std::generic_category().message(error_number) + ")";
    }
    return false;
  }
  IniFile ini;
  std::string reason;
  if (!ini.Load(file_name, &reason)) {
    *error_text = "Could not read profile: " + file_name + " (" + reason + ")";
    return false;
  }
  if (!ini.SectionHasEntries(kProfileSection)) {
    *error_text = "This does not look like a Zemlo profile: " + file_name;
    return false;
  }

  options->Source = ReadText(ini, "Source");
  options->Destination = ReadText(ini, "Destination");
  options->LogFolder = ReadText(ini, "LogFolder");
  options->Exclude = ReadText(ini, "Exclude");
  for (const FlagEntry& flag : kFlags) {
    options->*flag.field = ReadText(ini, flag.key).starts_with('1');
  }
  // Only the low bits are kept, as the fields are 16 and 32 bits wide.
  options->DelayDays = static_cast<uint16_t>(ReadInteger(ini, "DelayDays", kDefaultDelayDays));
  options->CopyThreads = static_cast<int32_t>(
      static_cast<uint32_t>(ReadInteger(ini, "CopyThreads", kDefaultCopyThreads)));
  options->SourceUser = ReadText(ini, "SourceUser");
  options->SourcePassword = UnprotectPassword(ReadText(ini, "SourcePassword"));
  options->DestUser = ReadText(ini, "DestUser");
  options->DestPassword = UnprotectPassword(ReadText(ini, "DestPassword"));
  return true;
}

void SaveProfile(const std::string& file_name, const TSyncOptions& options) {
  IniFile ini;
  std::string reason;
  if (!ini.Load(file_name, &reason)) {
    throw std::runtime_error("Could not read profile: " + file_name + " (" + reason + ")");
  }
  auto set = [&ini](const char* key, std::string_view value) {
    ini.Set(kProfileSection, key, value);
  };
  set("Version", "1");
  set("Source", TrimControlAndBlanks(options.Source));
  set("Destination", TrimControlAndBlanks(options.Destination));
  set("LogFolder", TrimControlAndBlanks(options.LogFolder));
  set("Exclude", TrimControlAndBlanks(options.Exclude));
  for (const FlagEntry& flag : kFlags) set(flag.key, options.*flag.field ? "1" : "0");
  set("DelayDays", std::to_string(options.DelayDays));
  set("CopyThreads", std::to_string(options.CopyThreads));
  set("SourceUser", TrimControlAndBlanks(options.SourceUser));
  set("SourcePassword", ProtectPassword(options.SourcePassword));
  set("DestUser", TrimControlAndBlanks(options.DestUser));
  set("DestPassword", ProtectPassword(options.DestPassword));
  if (!ini.Save(file_name, &reason)) {
    throw std::runtime_error("Could not write profile: " + file_name + " (" + reason + ")");
  }
}

}  // namespace zemlo
