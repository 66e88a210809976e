// Times keyword look-ups through the reader library:
//
//   lookup_bench FILE [LOOKUPS] [SEED]
//
// Opens FILE and checks it whole (each timed on its own), draws LOOKUPS
// records at random (default 1,000,000, seed 1) and looks up their keywords:
// first with find() alone; then as `get` does, find() and every record found
// split into fields; then as an incremental search does, findPrefix() on the
// keyword's first three bytes.
// Each line gives the wall time and the processor time: on a shared machine
// the processor time varies less.

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "KorvelIndexFile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall and processor time since it was made.
class Stopwatch {
 public:
  double wallMilliseconds() const { return millisecondsSince(wallStart); }
  double cpuMilliseconds() const {
    return 1000.0 * static_cast<double>(std::clock() - cpuStart) / static_cast<double>(CLOCKS_PER_SEC);
  }

 private:
  Clock::time_point wallStart = Clock::now();
  std::clock_t cpuStart = std::clock();
};

void report(const char* pszWhat, std::size_t ulLookups, const Stopwatch& watch, std::uint64_t ullFound) {
  const double dWall = watch.wallMilliseconds();
  const double dCpu = watch.cpuMilliseconds();
  std::printf("%-32s %9.1f ms  %7.3f us each  %9.1f ms cpu  %llu records found\n", pszWhat, dWall,
              dWall * 1000.0 / static_cast<double>(ulLookups), dCpu, static_cast<unsigned long long>(ullFound));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "Usage: lookup_bench FILE [LOOKUPS] [SEED]\n");
    return 2;
  }
  const std::size_t ulLookups = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const unsigned ulSeed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
  try {
    const Clock::time_point openStart = Clock::now();
    const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::openFile(argv[1]);
    const double dOpen = millisecondsSince(openStart);
    if (file.count() == 0) {
      std::fprintf(stderr, "lookup_bench: %s holds no records\n", argv[1]);
      return 2;
    }
    const Clock::time_point validateStart = Clock::now();
    file.validate();
    const double dValidate = millisecondsSince(validateStart);
    std::printf("%s: %u records, %zu bytes\n", argv[1], file.count(), file.bytes().size());
    std::printf("%-32s %9.3f ms\n", "open", dOpen);
    std::printf("%-32s %9.1f ms\n", "validate (whole file)", dValidate);

    std::mt19937_64 rng(ulSeed);
    std::uniform_int_distribution<std::uint32_t> pick(0, file.count() - 1);
    std::vector<std::string> vecKeywords;
    vecKeywords.reserve(ulLookups);
    for (std::size_t i = 0; i < ulLookups; ++i) {
      vecKeywords.emplace_back(file.keyword(pick(rng)));
    }

    // The ranges and field lengths are summed so that no work can be
    // optimised away.
    std::uint64_t ullFoundAlone = 0;
    const Stopwatch findWatch;
    for (const std::string& strKeyword : vecKeywords) {
      ullFoundAlone += file.find(strKeyword).size();
    }
    report("find", ulLookups, findWatch, ullFoundAlone);

    std::uint64_t ullFound = 0;
    std::uint64_t ullBytes = 0;
    const Stopwatch getWatch;
    for (const std::string& strKeyword : vecKeywords) {
      const korvel::RecordRange range = file.find(strKeyword);
      for (std::uint32_t k = range.ulFirst; k < range.ulEnd; ++k) {
        const korvel::IndexRecord record = file.record(k);
        ullBytes += record.istrBook.size() + record.istrIndex1.size() + record.istrIndex2.size() + record.istrIndex3.size();
      }
      ullFound += range.size();
    }
    report("find + records (get)", ulLookups, getWatch, ullFound);

    std::uint64_t ullPrefixed = 0;
    const Stopwatch prefixWatch;
    for (const std::string& strKeyword : vecKeywords) {
      ullPrefixed += file.findPrefix(std::string_view(strKeyword).substr(0, 3)).size();
    }
    report("findPrefix, 3 bytes", ulLookups, prefixWatch, ullPrefixed);
    std::printf("checksum %llu\n", static_cast<unsigned long long>(ullBytes));
  } catch (const korvel::IndexError& error) {
    std::fprintf(stderr, "lookup_bench: %s: %s\n", argv[1], error.what());
    return 2;
  }
  return 0;
}
