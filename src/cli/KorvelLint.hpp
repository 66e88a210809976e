// KorvelIndex lint: checks index source files with KorvelPrepare's own line
// reading, stripping and item parsing, and tells what it finds the way
// compilers do, "FILE:LINE:COLUMN: error: TEXT", so that editors and CI can
// point at it.
#pragma once

#include <ostream>

// Runs lint on its arguments, those after the word "lint" (options and file
// names). Diagnostics go to ostrOut; the summary line and messages about the
// command line and unreadable files go to ostrErr. Returns the exit status:
// 0 without errors, 1 with errors (or warnings under --werror), 2 for a bad
// command line, a file that cannot be read or output that cannot be written.
int korvelLint(int argc, const char* const* argv, std::ostream& ostrOut, std::ostream& ostrErr);
