// Prints the records of one keyword in a lookup index file, fields separated
// by tabs, as a help viewer would fetch them. Exit status 0 when the keyword
// is there, 1 when it is not, 2 on an error.
#include <korvel/KorvelIndexFile.hpp>

#include <cstdint>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: korvel_lookup FILE KEYWORD\n";
    return 2;
  }
  try {
    const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::openFile(argv[1]);
    const korvel::RecordRange range = file.find(argv[2]);
    for (std::uint32_t k = range.ulFirst; k < range.ulEnd; ++k) {
      const korvel::IndexRecord record = file.record(k);
      std::cout << record.istrKeyword << '\t' << record.istrBook << '\t' << record.istrIndex1 << '\t'
                << record.istrIndex2 << '\t' << record.istrIndex3 << '\n';
    }
    return range.empty() ? 1 : 0;
  } catch (const korvel::IndexError& error) {
    std::cerr << "korvel_lookup: " << argv[1] << ": " << error.what() << '\n';
    return 2;
  }
}
