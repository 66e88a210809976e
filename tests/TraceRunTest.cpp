// A trace that cannot be written never stops or changes the run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ToolRun.hpp"

namespace {

// A trace that cannot be written never stops or changes the run: a FIFO
// without a reader does not open (the run does not wait for one), a full
// device and a reader that quits turn the trace off with one line, and a
// trace on a standard error whose reader is gone turns off without ending
// the run by SIGPIPE.
TEST(Trace, FailuresTurnItOffAndTheRunGoesOn) {
  // Enough items that the trace outgrows what a pipe holds.
  std::string strItems;
  std::vector<std::string> vecRecords;
  char aKey[16];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(aKey, sizeof aKey, "k%05d", i);
    strItems.append("(").append(aKey).append(" x b)\n");
    vecRecords.push_back(record(aKey, "b"));
  }
  enum class Kind { fullDevice, noReader, readerQuits, closedStandardError };
  for (const Kind eKind : {Kind::fullDevice, Kind::noReader, Kind::readerQuits, Kind::closedStandardError}) {
    SCOPED_TRACE(static_cast<int>(eKind));
    ToolDir dir;
    writeFile(dir / "one.ndx", strItems);
    writeFile(dir / "two.ndx", "");
    const std::string strFifo = (dir.root() / "trace.fifo").string();
    std::string strTarget = strFifo;
    std::string strError;
    int fdReader = -1;
    if (eKind == Kind::closedStandardError) {
      strTarget = "stderr";
    } else if (eKind == Kind::fullDevice) {
      strTarget = "/dev/full";
      strError = "KORVEL_TRACE: cannot write to /dev/full: " + std::string(std::strerror(ENOSPC)) + "; trace is off\n";
    } else {
      ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
      strError = eKind == Kind::noReader ? "KORVEL_TRACE: cannot append to " + strFifo + "; trace is off\n"
                                         : "KORVEL_TRACE: cannot write to " + strFifo + ": " + std::strerror(EPIPE) +
                                               "; trace is off\n";
    }
    if (eKind == Kind::readerQuits) {
      fdReader = ::open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fdReader, 0);
    }
    RunOptions options = traced(strTarget);
    options.uSeconds = kHangSeconds;
    options.fErrorToClosedPipe = eKind == Kind::closedStandardError;
    const ToolChild child = startTool(dir, {"one.ndx", "two.ndx"}, options);
    if (fdReader >= 0) {
      // The first bytes of the trace, then the reader goes. Until the tool
      // opens the FIFO, reading it finds its end.
      ASSERT_EQ(::fcntl(fdReader, F_SETFL, 0), 0);
      char aFirst[16];
      while (::read(fdReader, aFirst, sizeof aFirst) <= 0) {
        ASSERT_FALSE(hasEnded(child.pid)) << "the tool ended before it traced";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fdReader);
    }
    const RunResult result = finishTool(dir, child);
    expectExit(result, 0);
    EXPECT_TRUE(sameBytes(result.strOut, onConsole(consoleOf({{"one.ndx", 3000}, {"two.ndx", 0}}, {}))));
    EXPECT_EQ(result.strErr, strError);
    EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile(vecRecords)));
    EXPECT_EQ(filesIn(dir), sortedNames({"kz.ndx", "one.ndx", "two.ndx"}));
  }
}

}  // namespace
