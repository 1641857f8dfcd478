// How the command line answers the run's questions: the mass-deletion guard asked at a terminal,
// refused unattended, passed when the profile allows it; and the reader of the answer line, which
// must give up on a stop request instead of hanging in the read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "cli/ucli.h"
#include "tests/support/console_capture.h"

namespace zemlo {
namespace {

using testing::ConsoleCapture;

// The guard's question as the engine words it.
const std::string kMassQuestion =
    "This synchronization would DELETE 10 of the 10 files on the destination (100%).\r\n\r\nThat "
    "is more than half of the "
    "destination. This often means the source path is wrong.\r\n\r\nAre you sure you want to "
    "proceed?";
const std::string kMassQuestionShown =
    std::string(
        "\nThis synchronization would DELETE 10 of the 10 files on the destination (100%).\n\nThat "
        "is more than half of the "
        "destination. This often means the source path is wrong.\n\nAre you sure you want to "
        "proceed?\n") +
    kMassDeletionPrompt;
const std::string kDestinationQuestion =
    "The destination folder does not exist:\r\n/backup/photos\r\n\r\nDo you want to create it and "
    "continue?";

TEST(CliAnswer, OnlyYAndYesInAnyCaseAreYes) {
  for (const char* yes : {"y", "Y", "yes", "YES", "yEs", " y ", "yes\t"}) {
    EXPECT_TRUE(IsYesAnswer(yes)) << yes;
  }
  for (const char* no : {"", "n", "no", "yep", "ye", "yess", "y y", "1", "ok", "oui", "\x04"}) {
    EXPECT_FALSE(IsYesAnswer(no)) << no;
  }
}

// kDestinationWorded: a question of the other kind worded like the guard's; the kind decides,
// never the words.
enum class Asked { kMass, kDestination, kDestinationWorded };

struct AnswerCase {
  const char* name;
  Asked question;
  bool allow_mass_deletion;
  bool interactive;
  std::optional<std::string> typed;  // what the reader returns; nullopt: end of input or a stop
  bool answer;
  bool reads;          // whether the user is asked (the reader called, the question shown)
  const char* ending;  // printed after the prompt
};

// ctest lists a case by its name, not by its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CliAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CliAnswerTest, Decides) {
  const AnswerCase& c = GetParam();
  const TQuestion question = c.question == Asked::kMass
                                 ? TQuestion{AskKind::kMassDeletion, kMassQuestion}
                             : c.question == Asked::kDestination
                                 ? TQuestion{AskKind::kCreateDestination, kDestinationQuestion}
                                 : TQuestion{AskKind::kCreateDestination, kMassQuestion};
  int reads = 0;
  ConsoleCapture console;
  const bool answer = AnswerRunQuestion(question, c.allow_mass_deletion, c.interactive, [&] {
    ++reads;
    return c.typed;
  });
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(reads, c.reads ? 1 : 0);
  EXPECT_EQ(console.Text(), c.reads ? kMassQuestionShown + c.ending : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliAnswerTest,
    ::testing::Values(
        // Unattended: nobody to ask, so the deletion does not happen.
        AnswerCase{"UnattendedMassDeletionIsNo", Asked::kMass, false, false, "y", false, false, ""},
        AnswerCase{"AllowedMassDeletionIsYesUnasked", Asked::kMass, true, false, "n", true, false,
                   ""},
        AnswerCase{"AllowedAtTerminalIsYesUnasked", Asked::kMass, true, true, "n", true, false, ""},
        // At a terminal the user decides; only a clear yes deletes.
        AnswerCase{"TerminalY", Asked::kMass, false, true, "y", true, true, ""},
        AnswerCase{"TerminalUpperYes", Asked::kMass, false, true, "YES", true, true, ""},
        AnswerCase{"TerminalN", Asked::kMass, false, true, "n", false, true, ""},
        AnswerCase{"TerminalEnterIsNo", Asked::kMass, false, true, "", false, true, ""},
        AnswerCase{"TerminalOtherWordIsNo", Asked::kMass, false, true, "yep", false, true, ""},
        // The end of the input (or a stop request) leaves the cursor after the prompt: one line
        // end so that the run's next line starts at the margin.
        AnswerCase{"TerminalEndOfInputIsNo", Asked::kMass, false, true, std::nullopt, false, true,
                   "\n"},
        // Creating a missing destination destroys nothing: always Yes, never asked.
        AnswerCase{"DestinationUnattendedIsYes", Asked::kDestination, false, false, "n", true,
                   false, ""},
        AnswerCase{"DestinationAtTerminalIsYes", Asked::kDestination, false, true, "n", true, false,
                   ""},
        AnswerCase{"DecidedByKindNotByWords", Asked::kDestinationWorded, false, true, "n", true,
                   false, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(CliAnswer, QuestionTextIsShownEscapedLineByLine) {
  // The question comes from the engine; a stray control character in it must not reach the
  // terminal as one (it could, for example, clear the line that says what is at stake).
  ConsoleCapture console;
  const TQuestion question{
      AskKind::kMassDeletion,
      "This synchronization would DELETE 3 of the 4 files\x1b[2K\rok?\r\n\xff"};
  EXPECT_FALSE(AnswerRunQuestion(question, false, true, [] { return std::string("no"); }));
  EXPECT_EQ(console.Text(), std::string("\nThis synchronization would DELETE") +
                                " 3 of the 4 files\\x1B[2K\\rok?\n\\xFF\n" + kMassDeletionPrompt);
}

// --- The answer line from a file descriptor --------------------------------------------------

// A pipe whose ends are closed with the object.
class Pipe {
 public:
#ifdef _WIN32
  Pipe() { EXPECT_EQ(_pipe(fds_, 4096, _O_BINARY), 0); }
#else
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
#endif
  ~Pipe() {
    CloseWrite();
    close(fds_[0]);
  }
  int read_fd() const { return fds_[0]; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct ReadCase {
  const char* name;
  std::string input;
  bool close_after;  // the writer goes away after the input
  std::optional<std::string> line;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CliReadAnswerTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CliReadAnswerTest, ReadsOneLine) {
  const ReadCase& c = GetParam();
  Pipe p;
  p.Write(c.input);
  if (c.close_after) p.CloseWrite();
  EXPECT_EQ(ReadAnswerLine(p.read_fd(), [] { return false; }), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliReadAnswerTest,
    ::testing::Values(ReadCase{"Line", "yes\n", false, "yes"},
                      ReadCase{"CrLf", "y\r\n", false, "y"}, ReadCase{"EmptyLine", "\n", false, ""},
                      ReadCase{"EndOfInput", "", true, std::nullopt},
                      // An unfinished line at the end is no answer: "y" then Ctrl+D twice.
                      ReadCase{"UnfinishedLineAtEnd", "y", true, std::nullopt},
                      ReadCase{"LineBeforeEnd", "n\n", true, "n"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(CliReadAnswer, TakesNothingAfterTheLine) {
  Pipe p;
  p.Write("y\nrest");
  p.CloseWrite();
  EXPECT_EQ(ReadAnswerLine(p.read_fd(), [] { return false; }), "y");
  char buf[8] = {};
  EXPECT_EQ(read(p.read_fd(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "rest");
}

TEST(CliReadAnswer, StopRequestEndsTheWait) {
  // Nobody types and the input stays open: only the stop request can end the read.
  Pipe p;
  std::atomic<bool> stop{false};
  std::thread requester([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadAnswerLine(p.read_fd(), [&] { return stop.load(); }), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  requester.join();
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(CliReadAnswer, StopAlreadyRequestedReadsNothing) {
  Pipe p;
  p.Write("y\n");
  EXPECT_EQ(ReadAnswerLine(p.read_fd(), [] { return true; }), std::nullopt);
}

}  // namespace
}  // namespace zemlo
