// The console a command-line run talks to: whether it is a terminal, its width, writing to it and
// reading an answer from it. One implementation per platform (posix/console_posix.cpp,
// win/console_win.cpp). Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zemlo {

// True when standard input and output are both a terminal (a console on Windows).
bool InputAndOutputAreTerminals();

// Reads one line from fd, a byte at a time so that nothing after the line is taken from the
// input. Waits with poll() (on Windows, a wait on the console or a look into the pipe) in slices
// of at most 50 ms and checks interrupted() between them. Returns the line without "\n" (and
// without a "\r" before it); nullopt when interrupted() answers true, at the end of the input
// (also after part of a line) or on a read error.
std::optional<std::string> ReadAnswerLine(int fd, const std::function<bool()>& interrupted);

// The terminal under a descriptor: whether fd is one, its width in columns (0 when unknown), and
// writing bytes to it (the count written, or -1 on failure).
bool IsTerminal(int fd);
int TerminalWidth(int fd);
long WriteToTerminal(int fd, const char* data, std::size_t size);

}  // namespace zemlo
