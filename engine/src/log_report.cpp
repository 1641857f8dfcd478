// The day log (appended, flushed line by line, or batch by batch while copies are reported) and the
// per-run report (buffered), both UTF-8 with CR LF line ends, and the listing of differences that
// fills the report and raises rows.
#include <algorithm>
#include <string_view>

#include "platform/clock.h"
#include "usync.h"

namespace zemlo {

namespace {

// The destination entry a source entry of a pair was compared with: the lists are sorted by
// key, and among entries of one key the one of the same spelling is preferred. Null for an
// entry the comparison did not pair.
const TEntry* PartnerOf(const TEntry& e, const TEntryArray& right, int32_t right_count) {
  if (e.Status == TEntryStatus::New) return nullptr;
  const auto begin = right.begin(), end = right.begin() + right_count;
  auto it = std::lower_bound(begin, end, e.Key(),
                             [](const TEntry& r, std::string_view key) { return r.Key() < key; });
  const TEntry* found = nullptr;
  for (; it != end && it->Key() == e.Key(); ++it) {
    if (it->Status == TEntryStatus::RightOnly) continue;
    if (it->RelPath() == e.RelPath()) return &*it;
    if (found == nullptr) found = &*it;
  }
  return found;
}

// folder + the separator, unless the folder already ends in one.
std::string FolderPrefix(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder;
  return folder + kPathDelim;
}

// "%-10s %-6s %14s  %s", built in one piece: the report has a line per difference. A field
// longer than its width shifts the rest instead of being cut.
std::string ListLine(std::string_view status, std::string_view side, std::string_view size,
                     std::string_view path) {
  auto pad = [](std::string& line, std::size_t width, std::size_t used) {
    if (used < width) line.append(width - used, ' ');
  };
  std::string line;
  line.reserve(std::max<std::size_t>(status.size(), 10) + std::max<std::size_t>(side.size(), 6) +
               std::max<std::size_t>(size.size(), 14) + 4 + path.size());
  line.append(status);
  pad(line, 10, status.size());
  line.push_back(' ');
  line.append(side);
  pad(line, 6, side.size());
  line.push_back(' ');
  pad(line, 14, size.size());
  line.append(size);
  line.append("  ");
  line.append(path);
  return line;
}

// The planned action of both rows of a moved file.
constexpr const char* kToMove = "to move";
constexpr const char* kToRename = "to rename";

std::string EntrySizeText(const TEntry& e) {
  return e.Kind == TEntryKind::Directory ? "<dir>" : SizeText(e.Size);
}

}  // namespace

void TSyncThread::OpenLog() {
  log_file_.reset();
  std::string err;
  if (!fs_->CreateFolders(TreePath{options_.LogFolder, ""}, &err)) {
    std::string line = EscapeLineText("WARNING: could not create log folder " + options_.LogFolder);
    if (OnLog) Raise([&] { OnLog(line); });
    return;
  }
  std::string name = TrimText(options_.LogName);
  if (name.empty()) name = "Zemlo";
  summary_.LogFile = FolderPrefix(options_.LogFolder) + name + "_" +
                     FormatDateTime(LocalNow(), "yyyymmdd") + ".log";
  log_file_ = fs_->OpenForWrite(summary_.LogFile, /*append=*/true, &err);
}

void TSyncThread::WriteLogLine(const std::string& line) {
  if (!log_file_) return;
  std::string err;
  log_file_->Append(line, &err);
  log_file_->Append("\r\n", &err);
  if (!log_held_) log_file_->Flush(&err);
}

void TSyncThread::HoldLogFlush(bool hold) {
  log_held_ = hold;
  if (hold || !log_file_) return;
  std::string err;
  log_file_->Flush(&err);
}

void TSyncThread::CloseLog() {
  if (!log_file_) return;
  std::string err;
  log_file_->Close(&err);
  log_file_.reset();
}

bool TSyncThread::OpenReport(const std::string& title) {
  report_file_.reset();
  std::string err;
  if (!fs_->CreateFolders(TreePath{options_.LogFolder, ""}, &err)) return false;
  LocalDateTime now = LocalNow();
  std::string path = FolderPrefix(options_.LogFolder) + "Zemlo_" +
                     (options_.Mode == TSyncMode::Synchronize ? "sync" : "compare") + "_" +
                     FormatDateTime(now, "yyyymmdd-hhnnss") + ".txt";
  report_file_ = fs_->OpenForWrite(path, /*append=*/false, &err);
  if (!report_file_) return false;
  summary_.ReportFile = path;
  ReportLine(std::string(kProductTitle) + " - " + title);
  ReportLine("Generated : " + FormatDateTime(now, "yyyy-mm-dd hh:nn:ss"));
  ReportLine("Source    : " + options_.Source);
  ReportLine("Dest      : " + options_.Destination);
  ReportLine("");
  return true;
}

void TSyncThread::ReportLine(const std::string& text) {
  if (!report_file_) return;
  std::string err;
  report_file_->Append(EscapeLineText(text), &err);
  report_file_->Append("\r\n", &err);
}

void TSyncThread::CloseReport() {
  if (!report_file_) return;
  std::string err;
  report_file_->Close(&err);
  report_file_.reset();
}

void TSyncThread::ListDifferences(const TEntryArray& left, int32_t left_count,
                                  const TEntryArray& right, int32_t right_count) {
  ReportLine(ListLine("status", "side", "size", "path"));
  ReportLine(std::string(90, '-'));
  // Entries renamed only in letter case are listed also when they are the same: the rename is
  // a change a synchronize makes.
  std::size_t next_respelled = 0;
  for (int32_t i = 0; i < left_count; ++i) {
    if (StopRequested()) return;
    const TEntry& e = left[i];
    bool listed = false;
    TRowCode code = RowCodeForStatus(e.Status, &listed);
    while (next_respelled < respelled_.size() && respelled_[next_respelled].left < i)
      ++next_respelled;
    const bool respelled =
        next_respelled < respelled_.size() && respelled_[next_respelled].left == i;
    if (respelled && !listed && !e.Listed) {
      ReportLine(ListLine(StatusName(e.Status), "left", EntrySizeText(e), e.RelPath()));
      AddRow(code, TRowSide::Left, e, kToRename, options_.Source, PartnerOf(e, right, right_count));
      continue;
    }
    if (!listed) continue;
    const std::string size = EntrySizeText(e);
    ReportLine(ListLine(StatusName(e.Status), "left", size, e.RelPath()));
    if (e.Listed) continue;
    AddRow(code, TRowSide::Left, e,
           moves_.LeftMoved(i)                           ? kToMove
           : respelled && e.Status == TEntryStatus::Same ? kToRename
                                                         : PlannedActionText(e.Kind, e.Status),
           options_.Source, PartnerOf(e, right, right_count));
  }
  const std::string action = options_.Purge ? "to purge" : "none";
  for (int32_t j = 0; j < right_count; ++j) {
    if (StopRequested()) return;
    const TEntry& e = right[j];
    if (e.Status != TEntryStatus::RightOnly) continue;
    const std::string size = EntrySizeText(e);
    ReportLine(ListLine("Right-only", "right", size, e.RelPath()));
    AddRow(TRowCode::RightOnly, TRowSide::Right, e, moves_.RightMoved(j) ? kToMove : action,
           options_.Destination, nullptr);
  }
}

}  // namespace zemlo
