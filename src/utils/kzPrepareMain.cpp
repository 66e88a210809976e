#include <cstdlib>
#include <iostream>

#include "ConsoleTarget.hpp"
#include "Interrupts.hpp"
#include "ShownErrors.hpp"
#include "StandardStreams.hpp"
#include "Trace.hpp"
#include "kzPrepare.hpp"

int main(int argc, char** argv) {
  // Before any file is opened: none may take the number of a closed
  // standard stream. A closed standard output is a console that cannot be
  // written.
  if (holdStandardStreams().fOutput) {
    std::cout.setstate(std::ios::badbit);
  }
  interrupts::ignoreFileSizeLimit();
  // The trace never writes into a file of the run: an input, kz.ndx.
  Trace::configure(std::getenv("KORVEL_TRACE"), runFiles(argc, argv));
  const ShownErrors shownErrors(std::cerr, standardErrorIsTerminal());
  return kzPrepare(argc, argv, std::cout, std::cerr, standardOutput());
}
