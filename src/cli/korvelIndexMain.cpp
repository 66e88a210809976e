#include <iostream>

#include "ConsoleTarget.hpp"
#include "KorvelIndexCommand.hpp"
#include "MappingFaults.hpp"

int main(int argc, char** argv) {
  // dump writes every record; unsynchronised streams buffer it in large blocks.
  std::ios::sync_with_stdio(false);
  // A file that shrinks while it is read is an error of that file.
  mappingFaults::catchFaults();
  return korvelIndex(argc, argv, std::cin, std::cout, std::cerr, standardOutputIsTerminal());
}
