#include <iostream>

#include "KorvelIndexCommand.hpp"

int main(int argc, char** argv) {
  // dump writes every record; unsynchronised streams buffer it in large blocks.
  std::ios::sync_with_stdio(false);
  return korvelIndex(argc, argv, std::cout, std::cerr);
}
