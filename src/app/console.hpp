// Console output of the command line: whole lines to stdout or stderr, and the progress line
// that rewrites itself in place.
#pragma once

#include <string_view>

#include "core/run/log.hpp"

namespace vel::console {

// Every text is printed with control characters other than "\n", "\r" and "\t" shown as U+FFFD:
// what a server sent must not drive the terminal.
// Writes the text and flushes (used for "\r" progress and for pre-built blocks).
void out_raw(std::string_view text);
void err_raw(std::string_view text);
// Writes the text and a line break.
void out_line(std::string_view text = {});
void err_line(std::string_view text = {});

// The command line's log sink: the message and a line break on stdout; the colour is ignored.
LogSink log_sink();

// True when standard output is a terminal (not a pipe or a file): only then does the command
// line draw its live download line, so piped and logged output stays as it was.
bool out_is_terminal();

}  // namespace vel::console
