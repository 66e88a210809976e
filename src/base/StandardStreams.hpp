// The standard input, output and error of the process.
#pragma once

struct ClosedStreams {
  bool fInput = false;
  bool fOutput = false;
  bool fError = false;
};

// Opens each of the three standard streams that the process was started
// without on the null device, so that no file opened later takes its place:
// otherwise a closed standard output would have the console text written
// into the next file opened. Call it before any file is opened. Tells which
// were closed.
ClosedStreams holdStandardStreams();
