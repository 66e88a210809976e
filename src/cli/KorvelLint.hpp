// KorvelIndex lint: checks index source files with KorvelPrepare's own line
// reading, stripping and item parsing, and tells what it finds the way
// compilers do, "FILE:LINE:COLUMN: error: TEXT", so that editors and CI can
// point at it.
#pragma once

#include <ostream>
#include <vector>

#include "ByteString.hpp"

struct LintOptions {
  bool fWerror = false;         // warnings count as errors for the exit status
  bool fQuietWarnings = false;  // only errors are looked for
  std::vector<ByteString> vecFiles;
  bool fTerminal = false;  // diagnostics go to a terminal: control characters of the input are shown
};

// Lints the files in turn. Diagnostics go to ostrOut; the summary line and
// messages about unreadable files go to ostrErr. Returns the exit status:
// success without errors, negative with errors (or warnings under
// fWerror), error for a file that cannot be read or a lack of memory.
int lintFiles(const LintOptions& options, std::ostream& ostrOut, std::ostream& ostrErr);
