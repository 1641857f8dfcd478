#include "profiles/profile.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/text.h"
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
    {"AllowMassDeletion", &TSyncOptions::AllowMassDeletion},
    {"DetectMoves", &TSyncOptions::DetectMoves},
};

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
  return ParseInteger(TrimText(ReadText(ini, key)), &value) ? value : fallback;
}

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A value as the user may see it in a message: control characters as \xNN.
std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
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

  std::string content;
  ReadFailure failure = ReadFailure::kNone;
  std::string reason;
  if (!ReadRegularFile(file_name, kMaxProfileSize, &content, &failure, &reason)) {
    switch (failure) {
      case ReadFailure::kMissing:
      case ReadFailure::kNotRegular:
        *error_text = "Profile not found: " + file_name;
        break;
      case ReadFailure::kTooLarge:
        *error_text = "The profile is larger than " + std::to_string(kMaxProfileSize >> 20) +
                      " MiB, too large to be one: " + file_name;
        break;
      case ReadFailure::kNone:
      case ReadFailure::kSystem:
        *error_text = "Could not read profile: " + file_name + " (" + reason + ")";
        break;
    }
    return false;
  }
  IniFile ini;
  ini.Parse(content);
  if (!ini.SectionHasEntries(kProfileSection)) {
    *error_text = "This does not look like a Zemlo profile: " + file_name;
    return false;
  }

  TSyncOptions loaded;
  loaded.Source = ReadText(ini, "Source");
  loaded.Destination = ReadText(ini, "Destination");
  loaded.LogFolder = ReadText(ini, "LogFolder");
  loaded.Exclude = ReadText(ini, "Exclude");
  for (const FlagEntry& flag : kFlags) {
    loaded.*flag.field = ReadText(ini, flag.key).starts_with('1');
  }
  // Only the low bits are kept, as the fields are 16 and 32 bits wide.
  loaded.DelayDays = static_cast<uint16_t>(ReadInteger(ini, "DelayDays", kDefaultDelayDays));
  loaded.CopyThreads = static_cast<int32_t>(
      static_cast<uint32_t>(ReadInteger(ini, "CopyThreads", kDefaultCopyThreads)));
  loaded.SourceUser = ReadText(ini, "SourceUser");
  loaded.SourcePassword = UnprotectPassword(ReadText(ini, "SourcePassword"));
  loaded.DestUser = ReadText(ini, "DestUser");
  loaded.DestPassword = UnprotectPassword(ReadText(ini, "DestPassword"));
  loaded.MetricsFile = TrimText(ReadText(ini, "MetricsFile"));

  // These reach the system as C strings (a folder to create, a share log-in), where a NUL would
  // silently cut them short: the log would go to another folder, a log-in would use another
  // name. Source and Destination stay whole; no folder has a NUL in its name, so the option
  // check reports them as missing. Exclude is only compared with names and never matches.
  const std::pair<const char*, const std::string*> system_names[] = {
      {"LogFolder", &loaded.LogFolder},           {"SourceUser", &loaded.SourceUser},
      {"SourcePassword", &loaded.SourcePassword}, {"DestUser", &loaded.DestUser},
      {"DestPassword", &loaded.DestPassword},     {"MetricsFile", &loaded.MetricsFile},
  };
  for (const auto& [key, value] : system_names) {
    if (HoldsNul(*value)) {
      *error_text = std::string("The profile's ") + key +
                    " holds a NUL character (a damaged file?): " + file_name;
      return false;
    }
  }
  *options = std::move(loaded);
  return true;
}

bool SaveProfile(const std::string& file_name, const TSyncOptions& options,
                 std::string* error_text) {
  std::string unused;
  if (!error_text) error_text = &unused;
  error_text->clear();
  const std::pair<const char*, std::string> texts[] = {
      {"Source", TrimText(options.Source)},
      {"Destination", TrimText(options.Destination)},
      {"LogFolder", TrimText(options.LogFolder)},
      {"Exclude", TrimText(options.Exclude)},
      {"SourceUser", TrimText(options.SourceUser)},
      {"DestUser", TrimText(options.DestUser)},
      {"MetricsFile", TrimText(options.MetricsFile)},
  };
  // Checked before anything is read or written: a line break inside a value would be read back
  // as further entries ("x\nPurge=1" saved as a folder name loads as a purge).
  for (const auto& [key, value] : texts) {
    if (!IniFile::IsStorableValue(value)) {
      *error_text = std::string("The ") + key +
                    " value holds a line break or NUL character and cannot be saved: \"" +
                    Printable(value) + "\"";
      return false;
    }
  }
  for (const auto& [key, value] :
       {std::pair<const char*, const std::string*>{"SourcePassword", &options.SourcePassword},
        {"DestPassword", &options.DestPassword}}) {
    if (HoldsNul(*value)) {
      *error_text = std::string("The ") + key + " holds a NUL character and cannot be saved.";
      return false;
    }
  }
  IniFile ini;
  std::string reason;
  if (!ini.Load(file_name, &reason)) {
    *error_text = "Could not read profile: " + file_name + " (" + reason + ")";
    return false;
  }
  auto text_of = [&texts](std::string_view key) -> const std::string& {
    for (const auto& [name, value] : texts) {
      if (name == key) return value;
    }
    static const std::string kNone;
    return kNone;
  };
  auto set = [&ini](const char* key, std::string_view value) {
    ini.Set(kProfileSection, key, value);
  };
  set("Version", "1");
  set("Source", text_of("Source"));
  set("Destination", text_of("Destination"));
  set("LogFolder", text_of("LogFolder"));
  set("Exclude", text_of("Exclude"));
  for (const FlagEntry& flag : kFlags) set(flag.key, options.*flag.field ? "1" : "0");
  set("DelayDays", std::to_string(options.DelayDays));
  set("CopyThreads", std::to_string(options.CopyThreads));
  set("SourceUser", text_of("SourceUser"));
  set("SourcePassword", ProtectPassword(options.SourcePassword));
  set("DestUser", text_of("DestUser"));
  set("DestPassword", ProtectPassword(options.DestPassword));
  set("MetricsFile", text_of("MetricsFile"));
  if (!ini.Save(file_name, &reason)) {
    *error_text = "Could not write profile: " + file_name + " (" + reason + ")";
    return false;
  }
  return true;
}

void SaveProfile(const std::string& file_name, const TSyncOptions& options) {
  std::string error_text;
  if (!SaveProfile(file_name, options, &error_text)) throw std::runtime_error(error_text);
}

}  // namespace zemlo
