// What the process does when a signal would end it (Ctrl-C, Ctrl-\, a request
// to end, a hang-up, a pipe whose reader went away, a CPU time limit, a timer,
// a fault): the one file being written under a temporary name is removed, then
// the process ends by that signal, as it would have otherwise. Only signals
// at their default action when the file is registered are taken over: an
// ignored one stays ignored, and one with a handler keeps it.
#pragma once

namespace interrupts {

// Registers the file to remove on an interrupt, in place of any other; false
// when its name is too long to be kept. The actions the signals had before
// come back with removeNothingOnInterrupt(). Call both only while a Hold
// lives.
bool removeOnInterrupt(const char* pszPath);
void removeNothingOnInterrupt();

// Holds interrupts back while it lives, so that a file is created or renamed
// and registered as one step; one that came meanwhile takes effect at its
// end. Holds do not nest.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// A file grown beyond the process's file size limit fails to be written, and
// that is reported; it does not end the process.
void ignoreFileSizeLimit();

}  // namespace interrupts
