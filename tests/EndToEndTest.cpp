// End-to-end tests: the built KorvelPrepare runs as a child process in a fresh
// temporary directory; each test compares the exact console bytes, the exact
// bytes of kz.ndx (or its absence) and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef KORVEL_HAS_READER
#include "KorvelIndexFile.hpp"
#endif
#include "TestFiles.hpp"
#include "ToolRun.hpp"

namespace {

namespace fs = std::filesystem;

// The exact bytes; and a complete index (any but a stand-in for an older
// run's) must also pass the reader's check of its structure.
void expectIndex(const ToolDir& dir, std::string_view bytes) {
  const std::optional<std::string> ndx = readFileIfAny(dir / "kz.ndx");
  ASSERT_TRUE(ndx.has_value()) << "kz.ndx is missing";
  EXPECT_TRUE(sameBytes(*ndx, bytes));
#ifdef KORVEL_HAS_READER
  if (!bytes.empty()) {
    try {
      const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::openFile((dir / "kz.ndx").string());
      file.validate();
      EXPECT_EQ(file.bytes(), *ndx);
    } catch (const korvel::IndexError& error) {
      ADD_FAILURE() << "the reader refuses kz.ndx: " << error.what();
    }
  }
#endif
}

// ---------------------------------------------------------------------------
// The worked run: one.ndx and two.ndx
// ---------------------------------------------------------------------------

void writeWorkedInputs(const ToolDir& dir) {
  writeFile(dir / "one.ndx", "header text\n(zeta, view, bookz, z1)\n(alpha, view, booka, a1, a2)\n");
  writeFile(dir / "two.ndx", "(mid, view, bookm) tail\n()\n");
}

const std::string kWorkedConsole = std::string() +
                                   "\n"
                                   "Einlesen der Datei: \"one.ndx\"\n"
                                   "Gefundene Items:     1\r"
                                   "Gefundene Items:     2\r"
                                   "\n"
                                   "Einlesen der Datei: \"two.ndx\"\n"
                                   "Gefundene Items:     3\r"
                                   "\n"
                                   "Fehlerhafte Zeilen\n"
                                   "------------------\n"
                                   "two.ndx: ()\n"
                                   "two.ndx: (mid, view, bookm) tail\n"
                                   "Index berechnen und anlegen\n"
                                   "    1 von     3 geschrieben.\r"
                                   "    2 von     3 geschrieben.\r"
                                   "    3 von     3 geschrieben.\r"
                                   "\n"
                                   "Gefundene Items ausgeben\n"
                                   "    1 von     3 geschrieben.\r"
                                   "    2 von     3 geschrieben.\r"
                                   "    3 von     3 geschrieben.\r"
                                   "\n";

const std::string kWorkedIndex = std::string("\x03\x00\x00\x00", 4) + std::string("\x14\x00\x00\x00", 4) +
                                 std::string("\x27\x00\x00\x00", 4) + std::string("\x34\x00\x00\x00", 4) +
                                 std::string("\x44\x00\x00\x00", 4) +
                                 "alpha booka a1 a2  "
                                 "mid bookm    "
                                 "zeta bookz z1   ";

TEST(WorkedRun, WritesConsoleAndIndexExactly) {
  ASSERT_EQ(kWorkedIndex.size(), 68U);
  ToolDir dir;
  writeWorkedInputs(dir);
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"});
  expectRun(result, 0, kWorkedConsole);
  expectIndex(dir, kWorkedIndex);
}

// The builders that the other tests lean on give the worked run's bytes.
TEST(WorkedRun, BuildersAgreeWithIt) {
  EXPECT_TRUE(sameBytes(consoleOf({{"one.ndx", 2}, {"two.ndx", 1}}, {"two.ndx: ()", "two.ndx: (mid, view, bookm) tail"}),
                        kWorkedConsole));
  EXPECT_TRUE(sameBytes(
      indexFile({record("alpha", "booka", "a1", "a2"), record("mid", "bookm"), record("zeta", "bookz", "z1")}),
      kWorkedIndex));
}

// ---------------------------------------------------------------------------
// Usage line
// ---------------------------------------------------------------------------

TEST(UsageLine, FewerThanTwoNamesCreateAndReadNothing) {
  const std::vector<std::vector<std::string>> vecCases = {{}, {"one.ndx"}, {"missing.ndx"}};
  for (const std::vector<std::string>& vecArgs : vecCases) {
    SCOPED_TRACE(testing::Message() << vecArgs.size() << " name(s)" << (vecArgs.empty() ? "" : " " + vecArgs[0]));
    ToolDir dir;
    writeFile(dir / "one.ndx", "(a x b)\n");
    const RunResult result = runTool(dir, vecArgs);
    expectRun(result, 0, "Syntax: KorvelPrepare <file1.ndx> [<file2.ndx> [...]]\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "kz.ndx")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.cwd()), fs::directory_iterator()), 1);
  }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST(Failures, FirstInputMissingKeepsIndexAndReportsFirst) {
  ToolDir dir;
  writeFile(dir / "kz.ndx", "bytes of an older run");
  writeFile(dir / "two.ndx", "(a x b)\n");
  const RunResult result = runTool(dir, {"missing.ndx", "two.ndx"});
  expectFailedRun(result, cantOpenInputReport("missing.ndx"), "missing.ndx", ENOENT);
  expectIndexKept(dir, "bytes of an older run", {"two.ndx"});
}

TEST(Failures, SecondInputMissingReportsRightAfterProgressLine) {
  for (const std::optional<std::string>& oldIndex : {std::optional<std::string>(kWorkedIndex), std::optional<std::string>()}) {
    SCOPED_TRACE(oldIndex ? "with an older kz.ndx" : "without kz.ndx");
    ToolDir dir;
    if (oldIndex) {
      writeFile(dir / "kz.ndx", *oldIndex);
    }
    writeFile(dir / "one.ndx", "(b x bb)\n(a x aa)\n");
    const RunResult result = runTool(dir, {"one.ndx", "no such.ndx"});
    expectFailedRun(result, readingOf("one.ndx", 0, 2) + cantOpenInputReport("no such.ndx"), "no such.ndx", ENOENT);
    expectIndexKept(dir, oldIndex, {"one.ndx"});
  }
}

TEST(Failures, UncreatableOutputReadsNoInput) {
  ToolDir dir;
  fs::create_directory(dir / "kz.ndx");
  writeFile(dir / "one.ndx", "(a x b)\n");
  writeFile(dir / "two.ndx", "(c x d)\n");
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"});
  expectFailedRun(result, cantOpenOutputReport(), "kz.ndx", EISDIR);
  EXPECT_TRUE(fs::is_directory(dir / "kz.ndx"));
  EXPECT_TRUE(fs::is_empty(dir / "kz.ndx"));
}

TEST(Failures, DirectoryAsInputIsAReadFailure) {
  KORVEL_POSIX_ONLY("Windows opens no directory as a file");
  ToolDir dir;
  writeFile(dir / "kz.ndx", kWorkedIndex);
  writeFile(dir / "one.ndx", "(a x b)\n");
  fs::create_directory(dir / "sub.ndx");
  const RunResult result = runTool(dir, {"one.ndx", "sub.ndx", "one.ndx"});
  expectFailedRun(result, readingOf("one.ndx", 0, 1) + readingOf("sub.ndx", 1, 0) + cantReadInputReport("sub.ndx"),
                  "sub.ndx", EISDIR);
  expectIndexKept(dir, kWorkedIndex, {"one.ndx", "sub.ndx"});
}

// kz.ndx is a symbolic link to /dev/full, so every write to it fails.
void linkIndexToFullDevice(const ToolDir& dir) {
  std::error_code ec;
  fs::create_symlink("/dev/full", dir / "kz.ndx", ec);
  ASSERT_FALSE(ec) << ec.message();
}

void expectIndexStillLinked(const ToolDir& dir) {
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "kz.ndx")));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(dir / "kz.ndx", ec), fs::path("/dev/full"));
}

TEST(Failures, FullDiskSmallOutputIsReported) {
  KORVEL_POSIX_ONLY("needs /dev/full");
  ToolDir dir;
  writeWorkedInputs(dir);
  linkIndexToFullDevice(dir);
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"});
  expectFailedRun(result, kWorkedConsole + cantWriteOutputReport(), "kz.ndx", ENOSPC);
  expectIndexStillLinked(dir);
}

TEST(Failures, FullDiskLargeOutputIsReported) {
  KORVEL_POSIX_ONLY("needs /dev/full");
  // About 7 MiB of kz.ndx, far beyond any single write buffer.
  constexpr unsigned kItems = 200000;
  ToolDir dir;
  std::string strBig;
  char aLine[80];
  for (unsigned i = 0; i < kItems; ++i) {
    std::snprintf(aLine, sizeof aLine, "(k%06u, x, book%06u, idx%06u)\n", i, i, i);
    strBig += aLine;
  }
  writeFile(dir / "big.ndx", strBig);
  writeFile(dir / "small.ndx", "(a x b)\n");
  linkIndexToFullDevice(dir);
  const RunResult result = runTool(dir, {"big.ndx", "small.ndx"});
  expectExit(result, 255);
  const std::string strReport = cantWriteOutputReport();
  ASSERT_TRUE(result.strOut.ends_with("\n" + strReport)) << printable(
      std::string_view(result.strOut).substr(result.strOut.size() - std::min<std::size_t>(result.strOut.size(), 300)));
  EXPECT_TRUE(sameBytes(result.strOut, onConsole(consoleOf({{"big.ndx", kItems}, {"small.ndx", 1}}, {}) + strReport)));
  EXPECT_EQ(result.strErr, causeLine("kz.ndx", ENOSPC));
  expectIndexStillLinked(dir);
}

TEST(Failures, OutOfMemoryIsReportedNotACrash) {
  KORVEL_POSIX_ONLY("needs an address-space limit");
  if (KORVEL_UNDER_ASAN) {
    GTEST_SKIP() << "AddressSanitizer cannot run under a low address-space limit";
  }
  // A million items of 60-odd record bytes each: more than the limit can
  // hold however they are stored, while the tool itself starts in a fraction
  // of it, as the control run shows.
  constexpr unsigned kItems = 1000000;
  constexpr std::uint64_t kLimit = std::uint64_t{48} << 20;
  ToolDir dir;
  std::string strBig;
  strBig.reserve(std::size_t{kItems} * 65);
  char aLine[96];
  for (unsigned i = 0; i < kItems; ++i) {
    std::snprintf(aLine, sizeof aLine, "(k%07u x book%07u index%07u second%07u third%07u)\n", i, i, i, i, i);
    strBig += aLine;
  }
  writeFile(dir / "big.ndx", strBig);
  writeFile(dir / "small.ndx", "(a x b)\n");

  const RunResult control = runTool(dir, {"small.ndx", "small.ndx"}, addressSpaceLimited(kLimit));
  expectRun(control, 0, consoleOf({{"small.ndx", 1}, {"small.ndx", 1}}, {}));
  expectIndex(dir, indexFile({record("a", "b"), record("a", "b")}));

  const RunResult result = runTool(dir, {"big.ndx", "small.ndx"}, addressSpaceLimited(kLimit));
  expectExit(result, 255);
  EXPECT_EQ(result.strErr, "");
  // The report follows the progress line of the last item that was kept.
  std::uint64_t ullFound = 0;
  for (std::size_t ulPos = result.strOut.find("Gefundene Items: "); ulPos != std::string::npos;
       ulPos = result.strOut.find("Gefundene Items: ", ulPos + 1)) {
    ++ullFound;
  }
  EXPECT_GT(ullFound, 0U);
  EXPECT_LT(ullFound, kItems);
  EXPECT_TRUE(sameBytes(result.strOut, onConsole(readingOf("big.ndx", 0, ullFound) + outOfMemoryReport())));
  expectIndexKept(dir, indexFile({record("a", "b"), record("a", "b")}), {"big.ndx", "small.ndx"});
}

// ---------------------------------------------------------------------------
// Input details
// ---------------------------------------------------------------------------

struct InputCase {
  const char* pszName;
  std::vector<std::pair<std::string, std::string>> vecFiles;  // written before the run
  std::vector<FileRead> vecReads;                            // command line, items found per name
  std::vector<std::string> vecFaulty;                        // in listing order
  std::vector<std::string> vecRecords;                       // in file order
};

std::ostream& operator<<(std::ostream& os, const InputCase& inputCase) { return os << inputCase.pszName; }

// Enough items of one keyword, mixed with others that arrive in descending
// order, that an unstable sort would reorder them.
InputCase manyEqualKeywords() {
  constexpr unsigned kPairs = 40;
  InputCase inputCase{
      "ManyEqualKeywordsStayInReadingOrder", {{"m.ndx", ""}, {"n.ndx", ""}}, {{"m.ndx", 2 * kPairs}, {"n.ndx", 0}}, {}, {}};
  std::vector<std::string> vecSame;
  char aText[40];
  for (unsigned i = 0; i < kPairs; ++i) {
    std::snprintf(aText, sizeof aText, "(same x b%02u)\n(other%02u x o)\n", i, kPairs - 1 - i);
    inputCase.vecFiles[0].second += aText;
    std::snprintf(aText, sizeof aText, "other%02u", i);
    inputCase.vecRecords.push_back(record(aText, "o"));
    std::snprintf(aText, sizeof aText, "b%02u", i);
    vecSame.push_back(record("same", aText));
  }
  inputCase.vecRecords.insert(inputCase.vecRecords.end(), vecSame.begin(), vecSame.end());
  return inputCase;
}

// Several read blocks' worth: short CRLF lines, a line of a few MiB, and a
// final 0x1A, so that lines, carriage returns and the last byte fall on
// every kind of block boundary.
InputCase largeInput() {
  constexpr unsigned kLines = 100000;
  const std::string strLong(std::size_t{3} << 20, 'L');
  InputCase inputCase{
      "LongLinesAcrossReadBlocks", {{"large.ndx", ""}, {"tail.ndx", "(zz x last)\n"}}, {}, {"large.ndx: (q x r) zz"}, {}};
  std::string& strLarge = inputCase.vecFiles[0].second;
  inputCase.vecRecords.push_back(record(strLong, "longbook", "i1"));
  char aText[40];
  for (unsigned i = 0; i < kLines; ++i) {
    std::snprintf(aText, sizeof aText, "(k%06u x b%06u)\r\n", i, i);
    strLarge += aText;
    std::snprintf(aText, sizeof aText, "k%06u", i);
    const std::string strKey = aText;
    std::snprintf(aText, sizeof aText, "b%06u", i);
    inputCase.vecRecords.push_back(record(strKey, aText));
    if (i == kLines / 2) {
      strLarge += "(" + strLong + " x longbook i1)\r\n";
    }
  }
  strLarge += "(q x r) zz\x1A";
  inputCase.vecRecords.push_back(record("q", "r"));
  inputCase.vecRecords.push_back(record("zz", "last"));
  inputCase.vecReads = {{"large.ndx", kLines + 2}, {"tail.ndx", 1}};
  return inputCase;
}

const InputCase kInputCases[] = {
    {"CarriageReturnsDropped",
     {{"crlf.ndx", "(be\rta, x, bookb)\r\n(alpha, x, bo\r\roka, a1)\r\n(gamma x g) y\rz\r\n(c x cc)\r(d x dd)\r\n"}},
     {{"crlf.ndx", 5}, {"crlf.ndx", 5}},
     {"crlf.ndx: (gamma x g) yz", "crlf.ndx: (gamma x g) yz"},
     {record("alpha", "booka", "a1"), record("alpha", "booka", "a1"), record("beta", "bookb"), record("beta", "bookb"),
      record("c", "cc"), record("c", "cc"), record("d", "dd"), record("d", "dd"), record("gamma", "g"),
      record("gamma", "g")}},
    {"NoFinalLineFeed",
     {{"a.ndx", "(b x bb)\n(a x aa)"}, {"b.ndx", "(c x cc) zz"}},
     {{"a.ndx", 2}, {"b.ndx", 1}},
     {"b.ndx: (c x cc) zz"},
     {record("a", "aa"), record("b", "bb"), record("c", "cc")}},
    {"CtrlZDroppedOnlyAsLastByte",
     {{"z.ndx", "(a x aa)\n(b x bb) zz\x1A"}, {"y.ndx", "(c\x1A x cc)\n(e x ee) r\x1A\n(d x dd) q\x1A\x1A"}},
     {{"z.ndx", 2}, {"y.ndx", 3}},
     {"y.ndx: (d x dd) q\x1A", "y.ndx: (e x ee) r\x1A", "z.ndx: (b x bb) zz"},
     {record("a", "aa"), record("b", "bb"), record("c\x1A", "cc"), record("d", "dd"), record("e", "ee")}},
    {"OnlyLinesStartingWithBracketCount",
     {{"t.ndx", "header text\nx (a b c)\n;(a b c)\n \t \n)(a b c)\n"}, {"s.ndx", "  \t(s x sb)  \n"}},
     {{"t.ndx", 0}, {"s.ndx", 1}},
     {},
     {record("s", "sb")}},
    {"KeywordsInUnsignedByteOrder",
     {{"h.ndx", "(\x84pfel x b1)\n(alpha x b2)\n(\x81" "ber x b3)\n(Zeta x b4)\n(~tilde x b5)\n(\x7F x b6)\n"},
      {"i.ndx", "(abcdefghZ x b7)\n(abcdefgh\x90 x b0)\n(abcdefghA x b8)\n(abcdefgh x b9)\n(a\x84 x c1)\n(a~ x c2)\n"
               "(ab x c3)\n"}},
     {{"h.ndx", 6}, {"i.ndx", 7}},
     {},
     {record("Zeta", "b4"), record("ab", "c3"), record("abcdefgh", "b9"), record("abcdefghA", "b8"),
      record("abcdefghZ", "b7"), record("abcdefgh\x90", "b0"), record("alpha", "b2"), record("a~", "c2"), record("a\x84", "c1"), record("~tilde", "b5"), record("\x7F", "b6"), record("\x81" "ber", "b3"),
      record("\x84pfel", "b1")}},
    {"EqualKeywordsKeepOwnFieldsInReadingOrder",
     {{"k1.ndx", "(kw, x, bookA, p)\n(mid x m)\n(kw, x, bookB, q)\n(samekeyword12 x s1)\n"},
      {"k2.ndx", "(kw x bookC r)\n(samekeyword12 x s2)\n(kv x v)\n"}},
     {{"k1.ndx", 4}, {"k2.ndx", 3}},
     {},
     {record("kv", "v"), record("kw", "bookA", "p"), record("kw", "bookB", "q"), record("kw", "bookC", "r"),
      record("mid", "m"), record("samekeyword12", "s1"), record("samekeyword12", "s2")}},
    {"FaultyLinesSortedByWholeEntry",
     {{"b.ndx", "(x\n()\n(q x r) zz\n(m x n)(bad (y\n"}, {"a.ndx", "(a b c) x y\n"}},
     {{"b.ndx", 2}, {"a.ndx", 1}},
     {"a.ndx: (a b c) x y", "b.ndx: ()", "b.ndx: (m x n)(bad (y", "b.ndx: (q x r) zz", "b.ndx: (x"},
     {record("a", "c"), record("m", "n"), record("q", "r")}},
    {"SameFileNamedTwice",
     {{"f.ndx", "(b x bb)\n(a x aa) zz\n"}},
     {{"f.ndx", 2}, {"f.ndx", 2}},
     {"f.ndx: (a x aa) zz", "f.ndx: (a x aa) zz"},
     {record("a", "aa"), record("a", "aa"), record("b", "bb"), record("b", "bb")}},
    {"BytesAfterAnItem",
     {{"p.ndx", "(\n((\n(a b c)x\n(d e f) x y\n(g x gg) junk (h x hh)\n"}, {"q.ndx", "(\n"}},
     {{"p.ndx", 4}, {"q.ndx", 0}},
     {"p.ndx: ((", "p.ndx: (d e f) x y"},
     {record("a", "c"), record("d", "f"), record("g", "gg"), record("h", "hh")}},
    manyEqualKeywords(),
    largeInput(),
};

class InputDetails : public testing::TestWithParam<InputCase> {};

TEST_P(InputDetails, ConsoleAndIndexAreExact) {
  const InputCase& inputCase = GetParam();
  ToolDir dir;
  for (const auto& [strName, strBytes] : inputCase.vecFiles) {
    writeFile(dir / strName, strBytes);
  }
  std::vector<std::string> vecArgs;
  for (const FileRead& read : inputCase.vecReads) {
    vecArgs.push_back(read.strName);
  }
  const RunResult result = runTool(dir, vecArgs);
  expectRun(result, 0, consoleOf(inputCase.vecReads, inputCase.vecFaulty));
  expectIndex(dir, indexFile(inputCase.vecRecords));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, InputDetails, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.pszName); });

// The empty index and its console lines, spelled out.
TEST(InputDetailsSpelledOut, NoItemsGiveEightByteIndex) {
  ToolDir dir;
  writeFile(dir / "e1.ndx", "");
  writeFile(dir / "e2.ndx", "\n\n");
  const RunResult result = runTool(dir, {"e1.ndx", "e2.ndx"});
  expectRun(result, 0,
            "\nEinlesen der Datei: \"e1.ndx\"\n"
            "\nEinlesen der Datei: \"e2.ndx\"\n"
            "\nIndex berechnen und anlegen\n"
            "\nGefundene Items ausgeben\n"
            "\n");
  expectIndex(dir, std::string("\x00\x00\x00\x00\x08\x00\x00\x00", 8));
}

// File names are bytes: blanks and bytes of 0x80 and above reach the file
// system as the C library's (on Windows the ANSI) functions pass them, and
// the console and the faulty-line entries show them unchanged.
TEST(FileNames, BlanksAndHighBytesPassAsTheyAre) {
  ToolDir dir;
  const std::string strName = "m\x94st one.ndx";
  // Created the way the tool opens it, through the narrow C functions.
  std::FILE* pFile = std::fopen((dir.cwd().string() + "/" + strName).c_str(), "wb");
  ASSERT_NE(pFile, nullptr);
  std::fputs("(b x bb)\n(a x aa) x y\n", pFile);
  std::fclose(pFile);
  writeFile(dir / "two.ndx", "(c x cc)\n");
  const RunResult result = runTool(dir, {strName, "two.ndx"});
  expectRun(result, 0, consoleOf({{strName, 2}, {"two.ndx", 1}}, {strName + ": (a x aa) x y"}));
  expectIndex(dir, indexFile({record("a", "aa"), record("b", "bb"), record("c", "cc")}));
  const RunResult missing = runTool(dir, {"two.ndx", "n\x81" "e file.ndx"});
  expectFailedRun(missing, readingOf("two.ndx", 0, 1) + cantOpenInputReport("n\x81" "e file.ndx"), "n\x81" "e file.ndx",
                  ENOENT);
}

// ---------------------------------------------------------------------------
// kz.ndx replaced whole
// ---------------------------------------------------------------------------

// A larger old index gives way to the new one, and nothing else is left.
TEST(Replacement, AGoodRunReplacesTheOldIndexWhole) {
  ToolDir dir;
  writeWorkedInputs(dir);
  writeFile(dir / "kz.ndx", std::string(1000, 'x'));
  expectRun(runTool(dir, {"one.ndx", "two.ndx"}), 0, kWorkedConsole);
  expectIndex(dir, kWorkedIndex);
  EXPECT_EQ(filesIn(dir), sortedNames({"kz.ndx", "one.ndx", "two.ndx"}));
}

#ifdef _WIN32
constexpr bool kSymbolicLinksMayFail = true;
#else
constexpr bool kSymbolicLinksMayFail = false;
#endif

// Not an index at all, but a file that would give an item if it were read.
const std::string kOldReadable = "(evil x old)\n";

// kz.ndx named as an input, as "*.ndx" names it, is announced and read as
// empty, whether kz.ndx is there or not and however it is named; a kz.ndx
// elsewhere is an ordinary input.
TEST(OutputAsInput, IsReadAsEmpty) {
  struct Case {
    std::string strName;
    bool fOldIndex;
  };
  ToolDir probe;
  const std::string strAbsolute = (probe.cwd() / "kz.ndx").string();
  const std::vector<Case> vecCases = {{"kz.ndx", true},           {"kz.ndx", false},       {"./kz.ndx", true},
                                      {"./kz.ndx", false},        {strAbsolute, true},     {strAbsolute, false},
                                      {"sub/../kz.ndx", true},    {"sub/../kz.ndx", false}, {"link.ndx", true},
                                      {"hard.ndx", true}};
  for (const Case& c : vecCases) {
    SCOPED_TRACE(c.strName + (c.fOldIndex ? " with kz.ndx" : " without kz.ndx"));
    ToolDir& dir = probe;
    for (const std::string& strName : filesIn(dir)) {
      fs::remove_all(dir / strName);
    }
    writeFile(dir / "a.ndx", "(a x first)\n");
    writeFile(dir / "z.ndx", "(z x last)\n");
    fs::create_directory(dir / "sub");
    std::vector<std::string> vecFiles = {"a.ndx", "kz.ndx", "sub", "z.ndx"};
    if (c.fOldIndex) {
      writeFile(dir / "kz.ndx", kOldReadable);
      fs::create_hard_link(dir / "kz.ndx", dir / "hard.ndx");
      vecFiles.push_back("hard.ndx");
      // Windows lets only some users make symbolic links.
      std::error_code error;
      fs::create_symlink("kz.ndx", dir / "link.ndx", error);
      if (error) {
        EXPECT_TRUE(kSymbolicLinksMayFail) << error.message();
        if (c.strName == "link.ndx") {
          continue;
        }
      } else {
        vecFiles.push_back("link.ndx");
      }
    }
    const RunResult result = runTool(dir, {"a.ndx", c.strName, "z.ndx"});
    expectRun(result, 0, consoleOf({{"a.ndx", 1}, {c.strName, 0}, {"z.ndx", 1}}, {}));
    EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("a", "first"), record("z", "last")})));
    EXPECT_EQ(filesIn(dir), sortedNames(vecFiles));
  }

  ToolDir dir;
  writeFile(dir / "kz.ndx", kOldReadable);
  fs::create_directory(dir / "sub");
  writeFile(dir / "sub" / "kz.ndx", "(other x index)\n");
  const RunResult result = runTool(dir, {"kz.ndx", "sub/kz.ndx"});
  expectRun(result, 0, consoleOf({{"kz.ndx", 0}, {"sub/kz.ndx", 1}}, {}));
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("other", "index")})));
}

// ---------------------------------------------------------------------------
// Diagnostic trace
// ---------------------------------------------------------------------------

TEST(Trace, ToStandardErrorLeavesConsoleAndIndexAlone) {
  ToolDir dir;
  writeWorkedInputs(dir);
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"}, traced("stderr"));
  expectExit(result, 0);
  EXPECT_TRUE(sameBytes(result.strOut, onConsole(kWorkedConsole)));
  expectIndex(dir, kWorkedIndex);
  EXPECT_NE(result.strErr.find("main(int,char**)"), std::string::npos);
  EXPECT_NE(result.strErr.find("HelpItem::parseItem(ByteString&,ULONG)"), std::string::npos);
  EXPECT_NE(result.strErr.find("header text"), std::string::npos) << "stripped input lines are traced";
}

TEST(Trace, ToFileAppendsThereOnly) {
  ToolDir dir;
  writeWorkedInputs(dir);
  const fs::path pathTrace = dir.root() / "trace.log";
  writeFile(pathTrace, "earlier line\n");
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"}, traced(pathTrace.string()));
  expectRun(result, 0, kWorkedConsole);
  expectIndex(dir, kWorkedIndex);
  const std::string strTrace = readFileIfAny(pathTrace).value_or("");
  EXPECT_TRUE(strTrace.starts_with("earlier line\n"));
  EXPECT_NE(strTrace.find("main(int,char**)"), std::string::npos);
  EXPECT_NE(strTrace.find("HelpItem::parseItem(ByteString&,ULONG)"), std::string::npos);
  EXPECT_GT(std::count(strTrace.begin(), strTrace.end(), '\n'), 1);
}

// Trace readers match on the labels: main's and HelpItem's keep their
// historic text, the others are the functions' signatures.
TEST(Trace, EntriesCarryTheSignatures) {
  ToolDir dir;
  writeWorkedInputs(dir);
  const RunResult result = runTool(dir, {"one.ndx", "two.ndx"}, traced("stderr"));
  expectExit(result, 0);
  for (const std::string strLabel :
       {"main(int,char**)",
        "handleLine(PrepareRun&,ByteView)", "readIndexSource(PrepareRun&,TextInput&)",
        "HelpItem::parseItem(ByteString&,ULONG)", "writeIndexFile(SortedBag<HelpItem>&,ULONG,BinaryOutput&,Console&)",
        "IndexOffsets::add(uint64_t)", "HelpItem::write(ofstream&) const"}) {
    EXPECT_NE(result.strErr.find("> " + strLabel + " line "), std::string::npos) << strLabel;
    EXPECT_NE(result.strErr.find("< " + strLabel + "\n"), std::string::npos) << strLabel;
  }
}

std::string traceOff(const std::string& strTarget) {
  return "KORVEL_TRACE: cannot append to " + strTarget + "; trace is off\n";
}

// A trace target that is a file of the run (an input, kz.ndx, what kz.ndx
// links to, another run's temporary file) is refused as one that cannot be
// opened: the run goes on untraced and that file stays as it was, also when
// the run fails.
TEST(Trace, AFileOfTheRunIsRefused) {
  const std::string strOtherRun = "kz.ndx.1-00000000.tmp";
  struct Case {
    std::string strTarget;
    bool fPosixOnly;  // needs links
    bool fFails;      // a second input is missing
  };
  const Case aCases[] = {
      {"one.ndx", false, false},  {"./two.ndx", false, false}, {"kz.ndx", false, false},
      {"kz.ndx", false, true},    {strOtherRun, false, false}, {"alias.ndx", true, false},
      {"store.bin", true, false},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.strTarget + (c.fFails ? ", failed run" : ""));
#ifdef _WIN32
    if (c.fPosixOnly) {
      continue;
    }
#endif
    ToolDir dir;
    writeWorkedInputs(dir);
    writeFile(dir / strOtherRun, "another run's index");
    std::vector<std::string> vecFiles = {"kz.ndx", "one.ndx", "two.ndx", strOtherRun};
    if (c.strTarget == "store.bin") {
      writeFile(dir / "store.bin", "old index");
      fs::create_symlink("store.bin", dir / "kz.ndx");
      vecFiles.push_back("store.bin");
    } else {
      writeFile(dir / "kz.ndx", "old index");
    }
    if (c.strTarget == "alias.ndx") {
      fs::create_hard_link(dir / "one.ndx", dir / "alias.ndx");
      vecFiles.push_back("alias.ndx");
    }
    const std::string strInput = readFile(dir / "one.ndx");
    const RunResult result = runTool(dir, {"one.ndx", c.fFails ? "missing.ndx" : "two.ndx"}, traced(c.strTarget));
    if (c.fFails) {
      expectExit(result, 255);
      EXPECT_TRUE(sameBytes(result.strOut, onConsole(readingOf("one.ndx", 0, 2) + cantOpenInputReport("missing.ndx"))));
      EXPECT_EQ(result.strErr, onConsole(traceOff(c.strTarget)) + causeLine("missing.ndx", ENOENT));
      EXPECT_EQ(readFile(dir / "kz.ndx"), "old index");
    } else {
      expectExit(result, 0);
      EXPECT_TRUE(sameBytes(result.strOut, onConsole(kWorkedConsole)));
      EXPECT_EQ(result.strErr, onConsole(traceOff(c.strTarget)));
      expectIndex(dir, kWorkedIndex);
    }
    EXPECT_EQ(readFile(dir / "one.ndx"), strInput);
    EXPECT_EQ(readFile(dir / strOtherRun), "another run's index");
    EXPECT_EQ(filesIn(dir), sortedNames(vecFiles));
  }
}

TEST(Trace, EmptyValueIsOff) {
  ToolDir dir;
  writeWorkedInputs(dir);
  expectRun(runTool(dir, {"one.ndx", "two.ndx"}, traced("")), 0, kWorkedConsole);
  expectIndex(dir, kWorkedIndex);
}

// ---------------------------------------------------------------------------
// Terminals: the tool's own texts in the terminal's character set, input
// bytes that are no UTF-8 as code page 850 letters on a UTF-8 terminal, and a
// failure report on a line of its own; pipes and files get the same bytes
// whatever the locale
// ---------------------------------------------------------------------------

TEST(Terminal, TextsFollowTheLocale) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal and locales");
  using Output = RunOptions::Output;
  // A name with the byte 0x94, as the input gives it, in the report; on a
  // UTF-8 terminal it shows as "ö", as does "geöffnet", the tool's own.
  const std::string strName = "m\x94st.ndx";
  const std::string strProgress = readingOf("one.ndx", 0, 1);
  const std::string strReportCp850 = cantOpenInputReport(strName);
  const std::string strReportUtf8 = failureReport(raiseLine({"Indexdatei", "ffnet"}),
                                                  "Indexdatei \"m\xC3\xB6st.ndx\" konnte nicht ge\xC3\xB6" "ffnet werden");
  const struct {
    Output eOutput;
    const char* pszLocale;
    std::string strConsole;
  } aCases[] = {
      {Output::terminal, "C.UTF-8", strProgress + "\n" + strReportUtf8},
      {Output::terminal, "C", strProgress + "\n" + strReportCp850},
      {Output::pipe, "C.UTF-8", strProgress + strReportCp850},
      {Output::file, "C.UTF-8", strProgress + strReportCp850},
  };
  for (const auto& test : aCases) {
    SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(test.eOutput) << ", locale " << test.pszLocale);
    ToolDir dir;
    writeFile(dir / "one.ndx", "(a x aa)\n");
    RunOptions options;
    options.eOutput = test.eOutput;
    options.strLocale = test.pszLocale;
    expectFailedRun(runTool(dir, {"one.ndx", strName}, options), test.strConsole, strName, ENOENT);
    expectIndexKept(dir, std::nullopt, {"one.ndx"});
  }
}

// A faulty line saved in code page 850 and one in UTF-8, from files whose
// names are in the same two: on a UTF-8 terminal both read as they were
// meant, elsewhere every byte is as the input gives it.
TEST(Terminal, InputBytesShowAsCp850LettersOnAUtf8Terminal) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal and locales");
  using Output = RunOptions::Output;
  const std::string strCp850Name = "l\x94schen.ndx";
  const std::string strUtf8Name = "\xC3\x96" "ffnen.ndx";
  const std::string strCp850Line = "(L\x94schen, show, edit.inf";
  const std::string strUtf8Line = "(\xC3\x96" "ffnen, show, open.inf) x y";
  const std::string strBytes =
      consoleOf({{strCp850Name, 0}, {strUtf8Name, 1}},
                {strCp850Name + ": " + strCp850Line, strUtf8Name + ": " + strUtf8Line});
  const std::string strShown = consoleOf(
      {{"l\xC3\xB6schen.ndx", 0}, {strUtf8Name, 1}},
      {"l\xC3\xB6schen.ndx: (L\xC3\xB6schen, show, edit.inf", strUtf8Name + ": " + strUtf8Line});
  const struct {
    Output eOutput;
    const char* pszLocale;
    std::string strConsole;
  } aCases[] = {
      {Output::terminal, "C.UTF-8", strShown},
      {Output::terminal, "C", strBytes},
      {Output::pipe, "C.UTF-8", strBytes},
      {Output::file, "C.UTF-8", strBytes},
  };
  for (const auto& test : aCases) {
    SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(test.eOutput) << ", locale " << test.pszLocale);
    ToolDir dir;
    writeFile(dir / strCp850Name, strCp850Line + "\n");
    writeFile(dir / strUtf8Name, strUtf8Line + "\n");
    RunOptions options;
    options.eOutput = test.eOutput;
    options.strLocale = test.pszLocale;
    expectRun(runTool(dir, {strCp850Name, strUtf8Name}, options), 0, test.strConsole);
    expectIndex(dir, indexFile({record("\xC3\x96" "ffnen", "open.inf")}));
  }
}

// Escape sequences in file names, faulty lines, index fields and the words
// lint quotes: a terminal, whatever its locale, gets their control
// characters as \xHH (C0 and DEL by their byte, C1 written in UTF-8 by its
// two); a pipe gets every byte as it is.
TEST(Terminal, ControlCharactersFromTheInputAreShown) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal and locales");
  using Output = RunOptions::Output;
  // OSC 0 sets the window title, ESC[2J clears the screen, ESC[8m hides
  // text, C2 9B is CSI in UTF-8.
  const std::string strName = "t\x1B]0;T\x07.ndx";
  const std::string strShownName = "t\\x1B]0;T\\x07.ndx";
  // What lint says of both files, their names and the hidden text as shown.
  const auto lintOf = [](const std::string& strFile, const std::string& strHidden) {
    return strFile + ":2:1: error: \"(\" is never closed\n" + strFile +
           ":2:2: warning: the file is in UTF-8, but help viewers read code page 850 and show its letters wrongly; "
           "convert it with KorvelIndex convert\n" +
           strFile + ":2:2: warning: U+009B has no byte in code page 850; convert leaves it out\n"
           "two.ndx:1:6: warning: book \"bo" +
           strHidden + "ok\" has no dot, but word 4 \"w.inf\" has one: one word too many before the book?\n";
  };
  const std::string strIndexBin = KORVEL_INDEX_BIN;
  const struct {
    std::string strProgram;  // empty: KorvelPrepare
    std::vector<std::string> vecArgs;
    int iStatus;
    std::string strBytes;  // through a pipe
    std::string strShown;  // on a terminal
    std::string strErr;
  } aRows[] = {
      {"",
       {strName, "two.ndx"},
       0,
       onConsole(consoleOf({{strName, 1}, {"two.ndx", 1}}, {strName + ": (\xC2\x9B" "8m x y.inf"})),
       onConsole(consoleOf({{strShownName, 1}, {"two.ndx", 1}}, {strShownName + ": (\\xC2\\x9B8m x y.inf"})),
       ""},
      {strIndexBin, {"get", "k\x1B[2Jw"}, 0, "k\x1B[2Jw\tb\x7F.inf\t\t\t\n", "k\\x1B[2Jw\tb\\x7F.inf\t\t\t\n", ""},
      {strIndexBin,
       {"--encoding=cp850", "get", "m"},
       0,
       "m\tbo\x1B[8mok\tw.inf\t\t\n",
       "m\tbo\\x1B[8mok\tw.inf\t\t\n",
       ""},
      {strIndexBin,
       {"dump"},
       0,
       "k\x1B[2Jw\tb\x7F.inf\t\t\t\nm\tbo\x1B[8mok\tw.inf\t\t\n",
       "k\\x1B[2Jw\tb\\x7F.inf\t\t\t\nm\tbo\\x1B[8mok\tw.inf\t\t\n",
       ""},
      {strIndexBin,
       {"lint", strName, "two.ndx"},
       1,
       lintOf(strName, "\x1B[8m"),
       lintOf(strShownName, "\\x1B[8m"),
       "1 error, 3 warnings in 2 files\n"},
  };
  const struct {
    Output eOutput;
    const char* pszLocale;
  } aOutputs[] = {{Output::terminal, "C.UTF-8"}, {Output::terminal, "C"}, {Output::pipe, "C.UTF-8"}};
  for (const auto& output : aOutputs) {
    ToolDir dir;
    writeFile(dir / strName, "(k\x1B[2Jw x b\x7F.inf)\n(\xC2\x9B" "8m x y.inf\n");
    writeFile(dir / "two.ndx", "(m x bo\x1B[8mok w.inf)\n");
    for (const auto& row : aRows) {
      SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(output.eOutput) << ", locale "
                                      << output.pszLocale << ", " << row.strProgram << " " << row.vecArgs[0]);
      RunOptions options;
      options.eOutput = output.eOutput;
      options.strLocale = output.pszLocale;
      options.strProgram = row.strProgram;
      const RunResult result = runTool(dir, row.vecArgs, options);
      expectExit(result, row.iStatus);
      EXPECT_TRUE(sameBytes(result.strOut, output.eOutput == Output::pipe ? row.strBytes : row.strShown));
      EXPECT_EQ(result.strErr, row.strErr);
    }
    expectIndex(dir, indexFile({record("k\x1B[2Jw", "b\x7F.inf"), record("m", "bo\x1B[8mok", "w.inf")}));
  }
}

// Messages on standard error quote names and keywords from the input: on a
// terminal their control characters are shown as on standard output; a pipe
// gets them as they are.
TEST(Terminal, ControlCharactersInMessagesAreShown) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal");
  using Output = RunOptions::Output;
  const std::string strName = "t\x1B]0;T\x07.ndx";
  const std::string strShownName = "t\\x1B]0;T\\x07.ndx";
  const std::string strIndexBin = KORVEL_INDEX_BIN;
  const std::string strMissing = ": No such file or directory\n";
  const std::string strCannotOpen = ": cannot open" + strMissing;
  const struct {
    std::string strProgram;  // empty: KorvelPrepare
    std::vector<std::string> vecArgs;
    int iStatus;
    std::string strBytes;  // through a pipe: standard output, then standard error
    std::string strShown;  // on a terminal
  } aRows[] = {
      {"",
       {strName, "one.ndx"},
       255,
       onConsole(cantOpenInputReport(strName)) + "KorvelPrepare: " + strName + strMissing,
       onConsole(cantOpenInputReport(strShownName)) + "KorvelPrepare: " + strShownName + strMissing},
      {strIndexBin, {"get", "a", strName}, 2, "KorvelIndex: " + strName + strCannotOpen,
       "KorvelIndex: " + strShownName + strCannotOpen},
      {strIndexBin, {"lint", strName}, 2, "KorvelIndex: " + strName + strCannotOpen + "0 errors, 0 warnings in 0 files\n",
       "KorvelIndex: " + strShownName + strCannotOpen + "0 errors, 0 warnings in 0 files\n"},
  };
  for (const Output eOutput : {Output::terminal, Output::pipe}) {
    ToolDir dir;
    writeFile(dir / "one.ndx", "(a x b)\n");
    for (const auto& row : aRows) {
      SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(eOutput) << ", " << row.strProgram << " "
                                      << row.vecArgs[0]);
      RunOptions options;
      options.eOutput = eOutput;
      options.fErrorWithOutput = true;
      options.strLocale = "C";
      options.strProgram = row.strProgram;
      const RunResult result = runTool(dir, row.vecArgs, options);
      expectExit(result, row.iStatus);
      EXPECT_TRUE(sameBytes(result.strOut, eOutput == Output::pipe ? row.strBytes : row.strShown));
    }
  }
}

// A trace on standard error quotes every input line: a terminal gets their
// control characters shown, a pipe the lines as they are.
TEST(Terminal, TraceLinesShowTheirControlCharacters) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal");
  using Output = RunOptions::Output;
  for (const Output eOutput : {Output::terminal, Output::pipe}) {
    SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(eOutput));
    ToolDir dir;
    writeFile(dir / "one.ndx", "(k\x1B[2Jw x b.inf)\n");
    writeFile(dir / "two.ndx", "(m x c.inf)\n");
    RunOptions options = traced("stderr");
    options.eOutput = eOutput;
    options.fErrorWithOutput = true;
    options.strLocale = "C";
    const RunResult result = runTool(dir, {"one.ndx", "two.ndx"}, options);
    expectExit(result, 0);
    const bool fTerminal = eOutput == Output::terminal;
    EXPECT_EQ(result.strOut.find("(k\\x1B[2Jw x b.inf)") != std::string::npos, fTerminal) << result.strOut;
    EXPECT_EQ(result.strOut.find('\x1B') == std::string::npos, fTerminal) << result.strOut;
    EXPECT_NE(result.strOut.find(fTerminal ? "> main(int,char**) line " : "(k\x1B[2Jw x b.inf)"), std::string::npos);
    expectIndex(dir, indexFile({record("k\x1B[2Jw", "b.inf"), record("m", "c.inf")}));
  }
}

TEST(Terminal, ACompleteRunIsTheSameOnATerminal) {
  KORVEL_POSIX_ONLY("needs a pseudo-terminal");
  ToolDir dir;
  writeWorkedInputs(dir);
  RunOptions options;
  options.eOutput = RunOptions::Output::terminal;
  options.strLocale = "C.UTF-8";
  expectRun(runTool(dir, {"one.ndx", "two.ndx"}, options), 0, kWorkedConsole);
  expectIndex(dir, kWorkedIndex);
}

}  // namespace
