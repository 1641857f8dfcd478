// The engine's front door: a run as the faces see it, relaying the run thread's events to the
// face's observer.
#include "zemlo/engine/run.h"

#include "comparison_data.h"
#include "usync.h"

namespace zemlo {

// The handlers capture the raw observer pointer, so the observer must outlive the run's events.
// They are all set here, before Start can be called.
TSyncRun::TSyncRun(const TSyncOptions& options, TRunObserver* observer, MainThreadInvoker* invoker,
                   FileSystem* fs, ShareConnector* connector)
    : thread_(std::make_unique<TSyncThread>(options, invoker, fs, connector)) {
  // With no observer the thread keeps its handlers unset and still runs.
  if (observer == nullptr) return;
  TSyncThread& t = *thread_;
  // An event nobody takes is never made: a log line or a row per file costs a hand-over each.
  if (observer->TakesLogLines())
    t.OnLog = [observer](const std::string& line) { observer->OnLog(line); };
  if (observer->TakesRows()) {
    t.OnRowsAdded = [observer](const std::vector<TRow>& rows) { observer->OnRows(rows); };
    t.TakeExcluded = observer->TakesExcludedRows();
  }
  // Raises the cap to the largest int32_t, so that in practice no row is held back from an
  // observer that wants them all.
  if (observer->TakesEveryRow()) t.SetRowCap(INT32_MAX);
  if (observer->TakesRowProgress()) {
    t.OnRowProgress = [observer](const std::string& path, int32_t percent) {
      observer->OnRowProgress(path, percent);
    };
  }
  t.OnStatus = [observer](const std::string& text, const TSyncSummary& summary) {
    observer->OnStatus(text, summary);
  };
  t.OnProgress = [observer](int32_t position, int32_t maximum) {
    observer->OnProgress(position, maximum);
  };
  if (observer->TakesRowResults()) {
    t.OnRowResult = [observer](const std::string& path, const std::string& result, TRowCode code) {
      observer->OnRowResult(path, result, code);
    };
    t.OnRowNotDone = [observer](const std::string& path, const std::string& reason) {
      observer->OnRowNotDone(path, reason);
    };
  }
  // Unlike the other handlers this one returns a value: the observer's answer goes back to the
  // asking thread.
  t.OnAsk = [observer](const TQuestion& question) { return observer->OnAsk(question); };
  t.OnFinished = [observer](const TSyncSummary& summary) { observer->OnFinished(summary); };
}

// Waits without calling Terminate first, so a caller that wants a quick end must call RequestStop
// before destroying the run. The wait also keeps the handlers from outliving the thread object.
TSyncRun::~TSyncRun() { thread_->WaitFor(); }

void TSyncRun::ReuseComparison(TComparison comparison) {
  // A comparison without data is ignored. Otherwise its data is moved out of the by-value
  // parameter into the thread, which makes a further copy unnecessary here.
  if (comparison.Data() != nullptr) thread_->ReuseComparison(std::move(*comparison.Data()));
}

bool TSyncRun::Start() { return thread_->Start(); }
void TSyncRun::RequestStop() { thread_->Terminate(); }
bool TSyncRun::StopRequested() const { return thread_->StopRequested(); }
bool TSyncRun::Finished() const { return thread_->Finished(); }
void TSyncRun::Wait() { thread_->WaitFor(); }
const TSyncOptions& TSyncRun::Options() const { return thread_->Options(); }
const TRunProgress& TSyncRun::Progress() const { return thread_->Progress(); }

TComparison TSyncRun::TakeComparison() {
  // Moves the thread's result into a heap object owned by the returned comparison, paired with the
  // options the run used.
  return TComparison(std::make_unique<TComparisonData>(thread_->TakeComparison()),
                     thread_->Options());
}

}  // namespace zemlo
