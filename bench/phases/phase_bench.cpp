// Builds kz.ndx as KorvelPrepare does, from the same pieces, and times each
// phase: reading and parsing, sorting, the offset table, the records.
//
//   phase_bench TIMES_FILE file1.ndx file2.ndx ...
//
// The console text goes to standard output and kz.ndx into the current
// directory, as with the tool. TIMES_FILE gets one line per phase: its name,
// its wall time and the processor time it took, in seconds.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <unistd.h>

#include "BinaryOutput.hpp"
#include "Console.hpp"
#include "SortedBag.hpp"
#include "TextInput.hpp"
#include "kzPrepare.hpp"

namespace {

// A point in time, by the wall clock and by the processor time used.
struct Moment {
  std::chrono::steady_clock::time_point tWall = std::chrono::steady_clock::now();
  std::clock_t cCpu = std::clock();
};

void putPhase(std::FILE* pTimes, const char* pszName, const Moment& from, const Moment& to) {
  std::fprintf(pTimes, "%s %.6f %.6f\n", pszName, std::chrono::duration<double>(to.tWall - from.tWall).count(),
               static_cast<double>(to.cCpu - from.cCpu) / CLOCKS_PER_SEC);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: phase_bench TIMES_FILE file1.ndx ...\n");
    return 2;
  }
  Console console(std::cout, isatty(STDOUT_FILENO) != 0);
  BinaryOutput ofstrNDX("kz.ndx");
  if (!ofstrNDX.isOpen()) {
    std::fprintf(stderr, "phase_bench: cannot create kz.ndx\n");
    return 1;
  }
  PrepareRun run(console);

  const Moment tStart;
  for (int i = 2; i < argc; ++i) {
    TextInput ifstrNDX(argv[i]);
    run.istrFileName = argv[i];
    if (!ifstrNDX.isOpen() || (readIndexSource(run, ifstrNDX), ifstrNDX.bad())) {
      std::fprintf(stderr, "phase_bench: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  console.lineEnd();
  const Moment tRead;
  run.collItems.sort();
  const Moment tSorted;
  writeOffsetTable(run.collItems, run.ulItemCtr, ofstrNDX, console);
  const Moment tOffsets;
  writeIndexRecords(run.collItems, run.ulItemCtr, ofstrNDX, console);
  ofstrNDX.close();
  const Moment tRecords;
  if (ofstrNDX.bad()) {
    std::fprintf(stderr, "phase_bench: cannot write kz.ndx\n");
    return 1;
  }

  std::FILE* pTimes = std::fopen(argv[1], "w");
  if (pTimes == nullptr) {
    std::fprintf(stderr, "phase_bench: cannot write %s\n", argv[1]);
    return 1;
  }
  putPhase(pTimes, "read", tStart, tRead);
  putPhase(pTimes, "sort", tRead, tSorted);
  putPhase(pTimes, "offsets", tSorted, tOffsets);
  putPhase(pTimes, "records", tOffsets, tRecords);
  return std::fclose(pTimes) == 0 ? 0 : 1;
}
