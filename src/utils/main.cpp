/*
 * Sets up tracing from KORVEL_TRACE, then returns kzPrepare's result as exit status.
 */
#include <cstdlib>
#include <iostream>

#include "ConsoleTarget.hpp"
#include "Trace.hpp"
#include "kzPrepare.hpp"

int main(int argc, char** argv) {
  Trace::configure(std::getenv("KORVEL_TRACE"));
  return kzPrepare(argc, argv, std::cout, standardOutput());
}
