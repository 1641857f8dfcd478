// Sends the command-line runner's console to a string for the life of the object, so that a test
// can read what a run printed. One at a time: the console stream is process-wide.
#pragma once

#include <sstream>
#include <string>

#include "cli/ucli.h"

namespace zemlo::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() { SetConsoleStream(&out_); }
  ~ConsoleCapture() { SetConsoleStream(nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace zemlo::testing
