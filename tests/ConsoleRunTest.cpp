// A run succeeds only when its whole console text was written: standard
// output that cannot be written makes it a failure that leaves kz.ndx.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolRun.hpp"

namespace {

const std::string kConsoleFailure = "Konsolenausgabe konnte nicht geschrieben werden\n";

// Standard output on a full device, closed, or a file that reaches the file
// size limit: the run fails on standard error, kz.ndx stays as it was, and
// none of the console text lands in any file.
TEST(Console, UnwritableConsoleIsAFailure) {
  struct Case {
    const char* pszName;
    std::vector<std::string> vecArgs;
    RunOptions options;
  };
  // Many items, so that the console text outgrows the limit while kz.ndx
  // stays below it.
  const Items items = itemsOf(400, "b");
  std::vector<Case> vecCases(4);
  vecCases[0] = {"full device", {"one.ndx", "two.ndx"}, limited()};
  vecCases[0].options.strStdout = "/dev/full";
  vecCases[1] = {"closed", {"one.ndx", "two.ndx"}, limited()};
  vecCases[1].options.fCloseStdout = true;
  vecCases[2] = {"file size limit", {"one.ndx", "two.ndx"}, limited()};
  vecCases[2].options.ulFileSize = 16384;
  vecCases[3] = {"usage line to full device", {"one.ndx"}, limited()};
  vecCases[3].options.strStdout = "/dev/full";
  for (const Case& c : vecCases) {
    SCOPED_TRACE(c.pszName);
    ToolDir dir;
    writeFile(dir / "kz.ndx", kOldIndex);
    writeFile(dir / "one.ndx", items.strText);
    writeFile(dir / "two.ndx", "(zz x last)\n");
    const RunResult result = runTool(dir, c.vecArgs, c.options);
    expectExit(result, 255);
    EXPECT_EQ(result.strErr, kConsoleFailure);
    expectIndexKept(dir, kOldIndex, {"one.ndx", "two.ndx"});
    EXPECT_EQ(readFile(dir / "one.ndx"), items.strText);
    if (c.options.ulFileSize == 0) {
      EXPECT_EQ(result.strOut, "");
    } else {
      EXPECT_LT(writtenIndex(items).size(), c.options.ulFileSize);
      EXPECT_TRUE(consoleOf({{"one.ndx", 400}, {"two.ndx", 1}}, {}).starts_with(result.strOut));
      EXPECT_EQ(result.strOut.size(), c.options.ulFileSize);
    }
  }
}

}  // namespace
