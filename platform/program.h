// The program's start on each system: what main() does before either face runs, its arguments,
// the console output of a command-line run and the window's entry. One implementation per system
// (posix/program_posix.cpp, win/program_win.cpp; RunShareWorkerIfAsked on Linux in
// smb/share_worker_main.cpp). Main thread only, before anything else is started.
#pragma once

#include <string>
#include <vector>

namespace zemlo {

// Called first thing in main(), before anything else is loaded or started. When argv[1] is the
// share worker's hidden argument (smb/share_worker.h), the process serves the parent that
// started it over the descriptor it was given and ends without returning. Otherwise it returns
// at once, and copy sessions of this process may from now on start the program's own file as
// their helpers: a program (or test) that never calls it copies on shares in-process, as its file
// would not know the argument. Windows: returns at once (shares there need no helper).
void RunShareWorkerIfAsked(int argc, char** argv);

// The process-wide set-up of the program after that. POSIX: a reader that goes away (a closed
// pipe) must not kill a run halfway through its changes, so SIGPIPE is ignored; the lines written
// after that are lost, the run still ends properly. Windows (a console program): on a start
// without arguments, the window's, the console is let go: one made for this process alone is
// hidden first; from a console shared with a command prompt, a copy of the program started
// without a console opens the window and this process ends at once with 0, leaving the prompt
// free (win/program_win.cpp).
void PrepareProgram();

// The arguments after the program's name, as UTF-8: POSIX: argv as given; Windows: the wide
// command line, decoded.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Before a command-line run. Windows: standard output when it is usable, otherwise the parent's
// console, when there is one (without either the runner works on without output). POSIX:
// nothing.
void PrepareConsoleOutput();

// The window's entry: int entry(int argc, char** argv), the event loop's exit code.
using WindowEntry = int (*)(int argc, char** argv);

// The window's entry point symbol from its module file module_file. POSIX: the module beside the
// program's own file (a build tree), else in installed_dir taken from the program's folder (an
// installed program): looked for in those two places only, never along a search path. Windows:
// the window is not part of this build, and the entry is a stand-in that lets go of the console,
// says so in a message box and returns 1. Null with the reason in *error when it cannot be
// loaded.
WindowEntry LoadWindowEntry(const std::string& module_file, const std::string& installed_dir,
                            const char* symbol, std::string* error);

}  // namespace zemlo
