// Times the ranked search of the reader library, per kind of query:
//
//   search_bench FILE [QUERIES] [SEED]
//
// Opens FILE, times the first search (which folds every keyword into
// memory) and reports the memory kept per record; then draws QUERIES
// keywords at random (default 2,000, seed 1) and searches, limit 20, for
// what a reader types for each, one kind at a time: the keyword in small
// letters (equal), its first half (prefix), a later word of it (word
// start), bytes from its middle (substring), and the keyword with two slips
// (typo); and the keyword in small letters once more with limit 1, which
// the folded equal keyword fills alone (equal 1). Each query is timed alone,
// in wall time and in processor time, which varies less on a shared
// machine; the median and the 99th percentile of each are printed, with how
// many queries found their keyword.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KorvelIndexFile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double cpuMicrosecondsSince(std::clock_t start) {
  return 1e6 * static_cast<double>(std::clock() - start) / static_cast<double>(CLOCKS_PER_SEC);
}

// The median and the 99th percentile.
std::pair<double, double> medianAndP99(std::vector<double> vecTimes) {
  std::sort(vecTimes.begin(), vecTimes.end());
  return {vecTimes[vecTimes.size() / 2], vecTimes[vecTimes.size() * 99 / 100]};
}

std::string lowered(std::string istr) {
  std::transform(istr.begin(), istr.end(), istr.begin(),
                 [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
  return istr;
}

// Where a later word of the keyword begins: a capital after a small ASCII
// letter, or the byte after one of _ . : - /; 0 when there is none.
std::size_t laterWord(const std::string& istr) {
  for (std::size_t i = 1; i + 2 < istr.size(); ++i) {
    const char ch = istr[i];
    const char chBefore = istr[i - 1];
    if ((ch >= 'A' && ch <= 'Z' && chBefore >= 'a' && chBefore <= 'z') ||
        std::string("_.:-/").find(chBefore) != std::string::npos) {
      return i;
    }
  }
  return 0;
}

// A query of one kind for a keyword, or empty when the keyword has none.
using QueryOf = std::function<std::string(const std::string&, std::mt19937_64&)>;

struct Kind {
  const char* pszName;
  QueryOf queryOf;
  std::size_t zLimit = 20;
};

const Kind kKinds[] = {
    {"equal", [](const std::string& istr, std::mt19937_64&) { return lowered(istr); }},
    {"prefix",
     [](const std::string& istr, std::mt19937_64&) {
       return istr.size() < 4 ? std::string() : lowered(istr.substr(0, istr.size() / 2));
     }},
    {"word start",
     [](const std::string& istr, std::mt19937_64&) {
       const std::size_t zAt = laterWord(istr);
       return zAt == 0 ? std::string() : lowered(istr.substr(zAt, 4));
     }},
    {"substring",
     [](const std::string& istr, std::mt19937_64&) {
       return istr.size() < 8 ? std::string() : lowered(istr.substr(istr.size() / 2 - 2, 4));
     }},
    {"typo",
     [](const std::string& istr, std::mt19937_64& rng) {
       if (istr.size() < 6) {
         return std::string();
       }
       std::string istrTyped = lowered(istr);
       const std::size_t zAt = 1 + rng() % (istrTyped.size() - 3);
       std::swap(istrTyped[zAt], istrTyped[zAt + 1]);
       istrTyped[rng() % istrTyped.size()] = 'q';
       return istrTyped;
     }},
    {"equal 1", [](const std::string& istr, std::mt19937_64&) { return lowered(istr); }, 1},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "Usage: search_bench FILE [QUERIES] [SEED]\n");
    return 2;
  }
  const std::size_t zQueries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const unsigned ulSeed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
  try {
    const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::openFile(argv[1]);
    if (file.count() == 0) {
      std::fprintf(stderr, "search_bench: %s holds no records\n", argv[1]);
      return 2;
    }
    const Clock::time_point firstStart = Clock::now();
    const std::clock_t firstCpuStart = std::clock();
    file.search("a");
    const double dFirstCpu = cpuMicrosecondsSince(firstCpuStart);
    const double dFirst = microsecondsSince(firstStart);
    std::printf("%s: %u records, %zu bytes\n", argv[1], file.count(), file.bytes().size());
    std::printf("first search (folds the keywords)  %9.1f ms (cpu %.1f)\n", dFirst / 1000.0, dFirstCpu / 1000.0);
    std::printf("memory kept                        %9.1f MB, %.1f bytes per record\n",
                static_cast<double>(file.searchBytes()) / 1e6,
                static_cast<double>(file.searchBytes()) / static_cast<double>(file.count()));

    std::mt19937_64 rng(ulSeed);
    std::uniform_int_distribution<std::uint32_t> pick(0, file.count() - 1);
    for (const Kind& kind : kKinds) {
      std::vector<double> vecMicroseconds;
      std::vector<double> vecCpuMicroseconds;
      std::size_t zFound = 0;
      for (std::size_t zTries = 0; vecMicroseconds.size() < zQueries && zTries < 50 * zQueries; ++zTries) {
        const std::string istrKeyword(file.keyword(pick(rng)));
        const std::string istrQuery = kind.queryOf(istrKeyword, rng);
        if (istrQuery.empty()) {
          continue;
        }
        const Clock::time_point start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        const std::vector<korvel::SearchHit> vecHits = file.search(istrQuery, kind.zLimit);
        vecCpuMicroseconds.push_back(cpuMicrosecondsSince(cpuStart));
        vecMicroseconds.push_back(microsecondsSince(start));
        zFound += std::any_of(vecHits.begin(), vecHits.end(),
                              [&](const korvel::SearchHit& hit) { return hit.istrKeyword == istrKeyword; });
      }
      if (vecMicroseconds.empty()) {
        std::printf("%-12s no queries of this kind\n", kind.pszName);
        continue;
      }
      const std::size_t zCount = vecMicroseconds.size();
      const auto [dMedian, dP99] = medianAndP99(vecMicroseconds);
      const auto [dCpuMedian, dCpuP99] = medianAndP99(vecCpuMicroseconds);
      std::printf("%-12s %5zu queries  median %8.1f us (cpu %8.1f)  p99 %8.1f us (cpu %8.1f)  keyword among those found: "
                  "%5.1f%%\n",
                  kind.pszName, zCount, dMedian, dCpuMedian, dP99, dCpuP99,
                  100.0 * static_cast<double>(zFound) / static_cast<double>(zCount));
    }
  } catch (const korvel::IndexError& error) {
    std::fprintf(stderr, "search_bench: %s: %s\n", argv[1], error.what());
    return 2;
  }
  return 0;
}
