// Google Benchmark of the results list's filter: ResultsModel::SetFilter over 50,000 rows with
// paths and statuses like a photo archive's compare, for a status switched off, a path text,
// both, and everything shown again; the same with a shown QTableView that lays out and paints
// after each change; the first text (which folds every path once); the arrival of the rows
// (AddRow + Flush); and two ways of matching a path text ignoring case, to show why the model
// keeps the paths folded. Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QStringMatcher>
#include <QTableView>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/results_model.h"

namespace {

using zemlo::TEntryStatus;
using zemlo::TRow;
using zemlo::gui::ResultsFilter;
using zemlo::gui::ResultsModel;

constexpr int kRows = 50000;

// "/data/photos/2023/album_123/IMG_4567.jpg" and its kind, with a status mix of a typical
// compare: mostly Same, then New, Newer, Right-only, Older, a few Unknown.
std::vector<TRow> MakeRows(int count) {
  static const char* const kRoots[] = {"photos", "documents", "music", "projects"};
  static const char* const kNames[] = {"IMG_%04d.jpg", "DSC%05d.NEF", "report_%d.pdf",
                                       "track_%02d.flac", "notes-%d.txt"};
  std::vector<TRow> rows;
  rows.reserve(count);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < count; ++i) {
    const uint64_t r = next();
    char name[32];
    std::snprintf(name, sizeof name, kNames[r % 5], static_cast<int>((r >> 8) % 10000));
    TRow row;
    row.RowNo = i + 1;
    row.FullPath = std::string("/data/") + kRoots[(r >> 24) % 4] + "/" +
                   std::to_string(2015 + (r >> 28) % 10) + "/album_" +
                   std::to_string((r >> 32) % 400) + "/" + name;
    const int pick = static_cast<int>((r >> 40) % 100);
    row.Status = pick < 50   ? TEntryStatus::Same
                 : pick < 70 ? TEntryStatus::New
                 : pick < 82 ? TEntryStatus::Newer
                 : pick < 92 ? TEntryStatus::RightOnly
                 : pick < 98 ? TEntryStatus::Older
                             : TEntryStatus::Unknown;
    row.Bytes = static_cast<int64_t>((r >> 16) % (8 << 20));
    row.Action = row.Status == TEntryStatus::Same ? "none" : "to copy";
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = MakeRows(kRows);
  return rows;
}

void Fill(ResultsModel& model) {
  for (const TRow& row : Rows()) model.AddRow(row);
  model.Flush();
}

ResultsFilter SwitchOff() {
  ResultsFilter f;
  f.show_same = false;
  return f;
}
ResultsFilter Text() {
  ResultsFilter f;
  f.text = QStringLiteral("album_12");
  return f;
}
ResultsFilter Both() {
  ResultsFilter f = SwitchOff();
  f.text = QStringLiteral("album_12");
  return f;
}

// One change of the filter per iteration, from `from` (set untimed) to `to`. With a view, the
// view is shown and the events after the change (layout, paint) are part of the time.
void RunChange(benchmark::State& state, const ResultsFilter& from, const ResultsFilter& to,
               bool with_view) {
  ResultsModel model;
  Fill(model);
  QTableView view;
  if (with_view) {
    view.setModel(&model);
    view.resize(1000, 600);
    view.show();
    QApplication::processEvents();
  }
  for (auto _ : state) {
    state.PauseTiming();
    model.SetFilter(from);
    if (with_view) QApplication::processEvents();
    state.ResumeTiming();
    model.SetFilter(to);
    if (with_view) QApplication::processEvents();
    benchmark::DoNotOptimize(model.ShownCount());
  }
  state.counters["shown"] = model.ShownCount();
}

void BM_SetFilter_OneSwitchOff(benchmark::State& s) { RunChange(s, {}, SwitchOff(), false); }
void BM_SetFilter_Text(benchmark::State& s) { RunChange(s, {}, Text(), false); }
void BM_SetFilter_SwitchAndText(benchmark::State& s) { RunChange(s, {}, Both(), false); }
void BM_SetFilter_AllShownAgain(benchmark::State& s) { RunChange(s, Both(), {}, false); }
void BM_SetFilterWithView_Text(benchmark::State& s) { RunChange(s, {}, Text(), true); }
void BM_SetFilterWithView_AllShownAgain(benchmark::State& s) { RunChange(s, Both(), {}, true); }

// The first text after the rows arrived: the model folds every path then, once.
void BM_SetFilter_FirstText(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<ResultsModel>();
    Fill(*model);
    state.ResumeTiming();
    model->SetFilter(Text());
    benchmark::DoNotOptimize(model->ShownCount());
    state.PauseTiming();
    model.reset();  // the model's destruction is not part of the time
    state.ResumeTiming();
  }
}

// A run's rows arriving (50,000 rows, one flush).
void BM_AddRowsAndFlush(benchmark::State& state) {
  for (auto _ : state) {
    ResultsModel model;
    Fill(model);
    benchmark::DoNotOptimize(model.ShownCount());
  }
}

// Matching "album_12" against every path: folded once beforehand (what the model does) against
// converted and compared ignoring case at every change of the text.
void BM_PathMatch_Prefolded(benchmark::State& state) {
  std::vector<QString> folded;
  for (const TRow& row : Rows())
    folded.push_back(QString::fromStdString(row.FullPath).toCaseFolded());
  const QStringMatcher matcher(QStringLiteral("album_12"), Qt::CaseSensitive);
  for (auto _ : state) {
    int hits = 0;
    for (const QString& path : folded) hits += matcher.indexIn(path) >= 0;
    benchmark::DoNotOptimize(hits);
  }
}
void BM_PathMatch_ConvertEachTime(benchmark::State& state) {
  const QString text = QStringLiteral("album_12");
  for (auto _ : state) {
    int hits = 0;
    for (const TRow& row : Rows()) {
      hits += QString::fromStdString(row.FullPath).contains(text, Qt::CaseInsensitive);
    }
    benchmark::DoNotOptimize(hits);
  }
}

}  // namespace

BENCHMARK(BM_SetFilter_OneSwitchOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilter_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilter_SwitchAndText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilter_AllShownAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilter_FirstText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilterWithView_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFilterWithView_AllShownAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRowsAndFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathMatch_Prefolded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathMatch_ConvertEachTime)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // No display needed: the view draws into memory.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
