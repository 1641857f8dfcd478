#include "profiles/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zemlo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string Reason(int error_number) { return std::generic_category().message(error_number); }

bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates a new, uniquely named file next to target; returns its descriptor or -1 (errno set).
int CreateTempNextTo(const std::filesystem::path& target, std::string* temp_path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = target;
    temp.replace_filename("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                          "-" + std::to_string(counter++));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temp_path = temp.string();
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

IniFile::Line IniFile::MakeLine(std::string text) {
  Line line;
  std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) {
    line.kind = LineKind::kBlank;
  } else if (trimmed.front() == ';' || trimmed.front() == '#') {
    line.kind = LineKind::kComment;
  } else if (trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
    line.kind = LineKind::kSection;
    line.name = std::string(TrimBlanks(trimmed.substr(1, trimmed.find(']') - 1)));
  } else if (std::size_t eq = text.find('='); eq != std::string::npos) {
    std::string_view key = TrimBlanks(std::string_view(text).substr(0, eq));
    if (!key.empty()) {
      line.kind = LineKind::kEntry;
      line.name = std::string(key);
      line.value_pos = eq + 1;
    }
  }
  line.text = std::move(text);
  return line;
}

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(MakeLine(std::string(line)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IniFile::Load(const std::string& path, std::string* err) {
  lines_.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (err) *err = Reason(errno);
    return false;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      if (err) *err = Reason(saved);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Parse(content);
  return true;
}

std::vector<IniFile::Block> IniFile::BlocksOf(std::string_view section) const {
  std::vector<Block> blocks;
  // The lines before the first header form the section "".
  bool inside = section.empty();
  std::size_t begin = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != LineKind::kSection) continue;
    if (inside) blocks.push_back({begin, i});
    inside = SameName(lines_[i].name, section);
    begin = i + 1;
  }
  if (inside) blocks.push_back({begin, lines_.size()});
  return blocks;
}

std::size_t IniFile::FindEntry(std::string_view section, std::string_view key) const {
  for (const Block& block : BlocksOf(section)) {
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry && SameName(lines_[i].name, key)) return i;
    }
  }
  return lines_.size();
}

bool IniFile::Get(std::string_view section, std::string_view key, std::string* value) const {
  std::size_t i = FindEntry(section, key);
  if (i == lines_.size()) return false;
  if (value) *value = lines_[i].text.substr(lines_[i].value_pos);
  return true;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::size_t found = FindEntry(section, key);
  if (found != lines_.size()) {
    Line& line = lines_[found];
    line.text.resize(line.value_pos);
    line.text += value;
    return;
  }
  std::string entry_text = std::string(key) + "=" + std::string(value);
  std::vector<Block> blocks = BlocksOf(section);
  if (!blocks.empty()) {
    // After the last entry; in a section without entries, after its last non-blank line (the
    // header or the comments below it).
    const Block& block = blocks.front();
    std::size_t after_entry = 0, after_non_blank = 0;
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry) after_entry = i + 1;
      if (lines_[i].kind != LineKind::kBlank) after_non_blank = i + 1;
    }
    std::size_t at = after_entry ? after_entry : after_non_blank ? after_non_blank : block.begin;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(entry_text));
    return;
  }
  if (!lines_.empty() && lines_.back().kind != LineKind::kBlank) lines_.push_back(MakeLine(""));
  lines_.push_back(MakeLine("[" + std::string(section) + "]"));
  lines_.push_back(MakeLine(entry_text));
}

bool IniFile::HasSection(std::string_view section) const { return !BlocksOf(section).empty(); }

bool IniFile::SectionHasEntries(std::string_view section) const {
  for (const Block& block : BlocksOf(section)) {
    for (std::size_t i = block.begin; i < block.end; ++i) {
      if (lines_[i].kind == LineKind::kEntry) return true;
    }
  }
  return false;
}

std::string IniFile::Text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

bool IniFile::Save(const std::string& path, std::string* err) const {
  namespace fs = std::filesystem;
  auto fail = [err](int error_number) {
    if (err) *err = Reason(error_number);
    return false;
  };
  fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.value());
  }
  std::string temp_path;
  int fd = CreateTempNextTo(target, &temp_path);
  if (fd < 0) return fail(errno);
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  bool ok = WriteAll(fd, Text()) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp_path.c_str());
    return fail(saved);
  }
  return true;
}

}  // namespace zemlo
