// Stress and fault injection: the built KorvelPrepare on extreme inputs and on
// an input that fails while being read. Each test compares the exact console
// bytes, kz.ndx and the exit status. A run that hangs is killed, so that it
// fails instead of stalling the suite, and the runs on megabytes of input are
// timed against runs on a quarter of that input, so that work growing faster
// than the input shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.hpp"
#include "ToolRun.hpp"

namespace {

using namespace std::string_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The sanitizer build runs the largest inputs at this fraction of their size,
// since AddressSanitizer makes every byte many times dearer.
constexpr std::size_t kAsanShrink = KORVEL_UNDER_ASAN ? 4 : 1;

// Far beyond what any of these runs takes on a slow, busy machine: only a
// hang comes near it.
const RunOptions kLimited = [] {
  RunOptions options;
  options.uSeconds = 900;
  return options;
}();

// Work linear in the input takes about 4 times as long on 4 times the input,
// less with the fixed start-up cost; a step quadratic in it takes 16 times as
// long. fnCpuSeconds(ulParts) makes an input of ulParts parts, runs the tool
// on it, checks the run and returns the run's CPU seconds. Both sizes run in
// the same build on the same machine; a busy machine can slow a single run
// down, so when the ratio looks too high both are run again and the quickest
// of each count.
void expectLinearGrowth(const std::function<double(std::size_t)>& fnCpuSeconds, std::size_t ulParts) {
  constexpr double kMostRatio = 8;
  constexpr int kMostRepeats = 2;
  double dSmall = fnCpuSeconds(ulParts / 4);
  double dLarge = fnCpuSeconds(ulParts);
  for (int i = 0; i < kMostRepeats && dLarge >= kMostRatio * dSmall; ++i) {
    dSmall = std::min(dSmall, fnCpuSeconds(ulParts / 4));
    dLarge = std::min(dLarge, fnCpuSeconds(ulParts));
  }
  EXPECT_LT(dLarge, kMostRatio * dSmall) << dSmall << " CPU s for " << ulParts / 4 << " parts, " << dLarge
                                         << " CPU s for " << ulParts;
}

void expectCompleteRun(const ToolDir& dir, const RunResult& result, const std::vector<FileRead>& vecReads,
                       const std::vector<std::string>& vecFaulty, const std::vector<std::string>& vecRecords) {
  expectRun(result, 0, consoleOf(vecReads, vecFaulty));
  EXPECT_TRUE(sameBytes(readFileIfAny(dir / "kz.ndx").value_or("kz.ndx is missing"), indexFile(vecRecords)));
}

// ---------------------------------------------------------------------------
// Input read failures
// ---------------------------------------------------------------------------

// /proc/self/mem opens, but reading its first bytes fails with an I/O error,
// since nothing is mapped at address 0.
TEST(ReadFailures, IoErrorAfterOpenIsAReadFailure) {
  ToolDir dir;
  writeFile(dir / "one.ndx", "(a x b)\n");
  const RunResult result = runTool(dir, {"one.ndx", "/proc/self/mem", "one.ndx"}, kLimited);
  expectFailedRun(result,
                  readingOf("one.ndx", 0, 1) + readingOf("/proc/self/mem", 1, 0) + cantReadInputReport("/proc/self/mem"),
                  "/proc/self/mem", EIO);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"one.ndx"});
}

// ---------------------------------------------------------------------------
// Extreme inputs
// ---------------------------------------------------------------------------

// One line of 256 MiB holding a million items of 256 bytes, in descending
// keyword order; word 2 fills each item and is read past, so the records stay
// short.
TEST(ExtremeInputs, SingleLineOf256MiBOfItems) {
  constexpr std::size_t kItemBytes = 256;
  expectLinearGrowth(
      [](std::size_t ulItems) {
        ToolDir dir;
        char aKey[24];
        {
          std::string strLine;
          strLine.reserve(ulItems * kItemBytes + 1);
          for (std::size_t i = 0; i < ulItems; ++i) {
            std::snprintf(aKey, sizeof aKey, "k%07zu", ulItems - 1 - i);
            strLine.append("(").append(aKey).append(" ").append(kItemBytes - 19, 'w').append(" book i1)");
          }
          EXPECT_EQ(strLine.size(), ulItems * kItemBytes);
          strLine.push_back('\n');
          writeFile(dir / "line.ndx", strLine);
        }
        writeFile(dir / "small.ndx", "(zz x last)");
        std::vector<std::string> vecRecords;
        for (std::size_t i = 0; i < ulItems; ++i) {
          std::snprintf(aKey, sizeof aKey, "k%07zu", i);
          vecRecords.push_back(record(aKey, "book", "i1"));
        }
        vecRecords.push_back(record("zz", "last"));
        const RunResult result = runTool(dir, {"line.ndx", "small.ndx"}, kLimited);
        expectCompleteRun(dir, result, {{"line.ndx", ulItems}, {"small.ndx", 1}}, {}, vecRecords);
        return result.dCpuSeconds;
      },
      256 * kMiB / kAsanShrink / kItemBytes);
}

// Two items, then an opening bracket that 64 MiB of words never close: the
// items stay, and the whole line is listed as faulty.
TEST(ExtremeInputs, LineOf64MiBWithoutClosingBracket) {
  expectLinearGrowth(
      [](std::size_t ulBytes) {
        ToolDir dir;
        std::string strLine = "(a x b)(c x d)(";
        while (strLine.size() < ulBytes) {
          strLine.append("word ((x ");
        }
        strLine.append("end");
        writeFile(dir / "open.ndx", "\t" + strLine + " \r\n(e x f)\n");
        writeFile(dir / "small.ndx", "(g x h)\n");
        const RunResult result = runTool(dir, {"open.ndx", "small.ndx"}, kLimited);
        expectCompleteRun(dir, result, {{"open.ndx", 3}, {"small.ndx", 1}}, {"open.ndx: " + strLine},
                          {record("a", "b"), record("c", "d"), record("e", "f"), record("g", "h")});
        return result.dCpuSeconds;
      },
      64 * kMiB / kAsanShrink);
}

// Brackets 100,000 deep: an item that closes them all, a line that never
// does, and 100,000 stray closing brackets that as many opening ones make up
// for before the next item opens.
TEST(ExtremeInputs, NestingOneHundredThousandDeep) {
  constexpr std::size_t kDepth = 100000;
  const std::string strOpen(kDepth, '(');
  const std::string strClose(kDepth, ')');
  ToolDir dir;
  writeFile(dir / "deep.ndx",
            strOpen + "k x b" + strClose + "\n" + strOpen + "\n(x)" + strClose + strOpen + "(b c d)\n");
  const std::string strDeep = record(strOpen.substr(1) + "k", std::string("b").append(strClose, 1));
  const RunResult result = runTool(dir, {"deep.ndx", "deep.ndx"}, kLimited);
  expectCompleteRun(dir, result, {{"deep.ndx", 3}, {"deep.ndx", 3}}, {"deep.ndx: " + strOpen, "deep.ndx: " + strOpen},
                    {strDeep, strDeep, record("b", "d"), record("b", "d"), record("x"), record("x")});
}

// NUL is an ordinary byte everywhere: in words, before a bracket (which makes
// the line a comment), after an item, and in keywords, where it orders
// before every other byte but after the end of a shorter keyword.
TEST(ExtremeInputs, NulBytes) {
  ToolDir dir;
  writeFile(dir / "nul.ndx",
            "(a\0b x c\0d)\n"
            "\0(k x b)\n"
            "(a x 1)(a\0 x 2)(a\0\0 x 3)(a\x01 x 4)( )\n"
            "(abcdefgh x 5)(abcdefgh\0 x 6)(abcdefgh\0\0\0\0\0\0\0\0z x 7)\n"
            "(q\0 x r) \0\0\n"
            "\0\0\0"s);
  writeFile(dir / "nul2.ndx", "(\0 x z)"s);
  const RunResult result = runTool(dir, {"nul.ndx", "nul2.ndx"}, kLimited);
  expectCompleteRun(dir, result, {{"nul.ndx", 10}, {"nul2.ndx", 1}}, {"nul.ndx: (q\0 x r) \0\0"s},
                    {record(""), record("\0"s, "z"), record("a", "1"), record("a\0"s, "2"), record("a\0\0"s, "3"),
                     record("a\0b"s, "c\0d"s), record("a\x01", "4"), record("abcdefgh", "5"),
                     record("abcdefgh\0"s, "6"), record("abcdefgh\0\0\0\0\0\0\0\0z"s, "7"), record("q\0"s, "r")});
}

// Files of nothing but 0x1A and carriage returns, megabytes of them: every
// carriage return goes, and what is left is no item and no fault.
TEST(ExtremeInputs, OnlyCtrlZAndCarriageReturns) {
  expectLinearGrowth(
      [](std::size_t ulMiB) {
        ToolDir dir;
        std::string strMixed;
        while (strMixed.size() < 2 * ulMiB * kMiB) {
          strMixed.append("\x1A\r\r\x1A\x1A\r");
        }
        writeFile(dir / "mixed.ndx", strMixed);
        writeFile(dir / "cr.ndx", std::string(ulMiB * kMiB, '\r'));
        writeFile(dir / "z.ndx", "\x1A");
        const RunResult result = runTool(dir, {"mixed.ndx", "cr.ndx", "z.ndx"}, kLimited);
        expectCompleteRun(dir, result, {{"mixed.ndx", 0}, {"cr.ndx", 0}, {"z.ndx", 0}}, {}, {});
        return result.dCpuSeconds;
      },
      4);
}

// 2,000 files on one command line, read with no more than 32 files open at
// a time: each file is closed before the next one opens.
TEST(ExtremeInputs, TwoThousandFilesOnOneCommandLine) {
  constexpr unsigned kFiles = 2000;
  ToolDir dir;
  std::vector<std::string> vecArgs;
  std::vector<FileRead> vecReads;
  std::vector<std::string> vecFaulty;
  std::vector<std::string> vecRecords(kFiles);
  char aText[64];
  for (unsigned i = 0; i < kFiles; ++i) {
    std::snprintf(aText, sizeof aText, "f%04u.ndx", i);
    const std::string strName = aText;
    std::snprintf(aText, sizeof aText, "(key%04u x book%04u)\n", kFiles - 1 - i, i);
    std::string strBytes = aText;
    if (i % 100 == 0) {
      strBytes += "(bad\n";
      vecFaulty.push_back(strName + ": (bad");
    }
    writeFile(dir / strName, strBytes);
    vecArgs.push_back(strName);
    vecReads.push_back({strName, 1});
    std::snprintf(aText, sizeof aText, "key%04u", kFiles - 1 - i);
    const std::string strKey = aText;
    std::snprintf(aText, sizeof aText, "book%04u", i);
    vecRecords[kFiles - 1 - i] = record(strKey, aText);
  }
  RunOptions options = kLimited;
  options.ulOpenFiles = 32;
  const RunResult result = runTool(dir, vecArgs, options);
  expectCompleteRun(dir, result, vecReads, vecFaulty, vecRecords);
}

// Names are bytes: blanks and a tab inside and around them, and bytes of 0x80
// and above, are shown as they are, and faulty lines order by those bytes.
TEST(ExtremeInputs, FileNamesWithBlanksAndHighBytes) {
  const std::vector<std::string> vecNames = {"\xFF\x80\x94.ndx", "mit Leerzeichen.ndx", "\x81" "ber\xE1.ndx",
                                             " vorn und hinten ", "tab\tname.ndx"};
  ToolDir dir;
  std::vector<FileRead> vecReads;
  std::vector<std::string> vecRecords;
  for (std::size_t i = 0; i < vecNames.size(); ++i) {
    const std::string strKey(1, static_cast<char>('a' + i));
    writeFile(dir / vecNames[i], "(" + strKey + " x b) zz\n");
    vecReads.push_back({vecNames[i], 1});
    vecRecords.push_back(record(strKey, "b"));
  }
  const RunResult result = runTool(dir, vecNames, kLimited);
  expectCompleteRun(dir, result, vecReads,
                    {" vorn und hinten : (d x b) zz", "mit Leerzeichen.ndx: (b x b) zz", "tab\tname.ndx: (e x b) zz",
                     "\x81" "ber\xE1.ndx: (c x b) zz", "\xFF\x80\x94.ndx: (a x b) zz"},
                    vecRecords);

  const RunResult missing = runTool(dir, {vecNames[1], "fehlt \xE4 .ndx"}, kLimited);
  expectFailedRun(missing, readingOf(vecNames[1], 0, 1) + cantOpenInputReport("fehlt \xE4 .ndx"), "fehlt \xE4 .ndx", ENOENT);
}

}  // namespace
