// The KorvelIndex command: looks up, lists, checks and summarises a lookup
// index file written by KorvelPrepare; lints, converts and imports the
// source files it is made from.
#pragma once

#include <istream>
#include <ostream>

// Runs the command line argc/argv (argv[0] the program name). `get -` reads
// its keywords from instrIn; results go to ostrOut, messages to ostrErr.
// Returns the exit status (ExitStatus.hpp):
//   get    0 found, 1 nothing found, 2 error
//   check  0 valid, 1 invalid, 2 error
//   lint   0 without errors, 1 with errors, 2 error
//   convert, import  0 all kept, 1 something left out, 2 error
//   others 0 done, 2 error
// A bad command line is an error: a short usage on ostrErr and 2.
// fTerminal tells that ostrOut is a terminal, where the control characters
// of the bytes from the index or the source files are shown.
int korvelIndex(int argc, const char* const* argv, std::istream& instrIn, std::ostream& ostrOut,
                std::ostream& ostrErr, bool fTerminal = false);
