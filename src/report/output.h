// Printing for the command line that never stops a write: once stdout or
// stderr fails (a reader that closed its pipe, a terminal that hung up),
// what is meant for it is dropped, and the write goes on to its end and its
// exit status.
#pragma once

#include <cstdio>
#include <string_view>

namespace kaviro::cli {

// text as it is, flushed.
void Print(std::FILE* stream, std::string_view text);
// text and a line end, flushed.
void PrintLine(std::FILE* stream, std::string_view text);

}  // namespace kaviro::cli
