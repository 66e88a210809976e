#include <iostream>

#include "ConsoleTarget.hpp"
#include "KorvelIndexCommand.hpp"
#include "MappingFaults.hpp"
#include "ShownErrors.hpp"

int main(int argc, char** argv) {
  // dump writes every record; unsynchronised streams buffer it in large blocks.
  std::ios::sync_with_stdio(false);
  // A file that shrinks while it is read is an error of that file.
  mappingFaults::catchFaults();
  const ShownErrors shownErrors(std::cerr, standardErrorIsTerminal());
  return korvelIndex(argc, argv, std::cin, std::cout, std::cerr, standardOutputIsTerminal());
}
