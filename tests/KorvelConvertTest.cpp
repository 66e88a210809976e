// KorvelIndex convert: the exact bytes it writes from sources in UTF-8 and
// UTF-16, its reports and statuses, and the input, which stays as it was
// unless the output names it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ByteCompare.hpp"
#include "CommandRun.hpp"
#include "TestFiles.hpp"
#include "ToolRun.hpp"

namespace {

namespace fs = std::filesystem;

// Each case is one input file; its reports are "LINE:COLUMN: severity:
// text", the file name in front of each added by the test.
struct ConvertCase {
  std::string strInput;
  std::string strOutput;
  std::vector<std::string> vecReports;
  int iStatus;
};

std::ostream& operator<<(std::ostream& os, const ConvertCase& convertCase) {
  return os << printable(convertCase.strInput);
}

std::string written(std::string_view istrCode, std::string_view istrAs) {
  return "warning: U+" + std::string(istrCode) + " has no byte in code page 850; written as " + std::string(istrAs);
}

std::string leftOut(std::string_view istrCode) {
  return "error: U+" + std::string(istrCode) + " has no byte in code page 850; left out";
}

class Convert : public testing::TestWithParam<ConvertCase> {};

// To standard output, to another file, and over the input itself.
TEST_P(Convert, WritesCodePage850AndReportsWhatItChanged) {
  TempDir dir;
  const std::string strInput = dir.file("in.ndx");
  const std::string strOther = dir.file("out.ndx");
  writeFile(strInput, GetParam().strInput);
  std::string strReports;
  for (const std::string& strReport : GetParam().vecReports) {
    strReports += strInput + ":" + strReport + "\n";
  }
  const CommandResult toStdout = runCommand({"convert", strInput});
  EXPECT_TRUE(sameBytes(toStdout.strOut, GetParam().strOutput));
  EXPECT_EQ(toStdout.strErr, strReports);
  EXPECT_EQ(toStdout.iStatus, GetParam().iStatus);

  const CommandResult toOther = runCommand({"convert", "-o", strOther, strInput});
  EXPECT_TRUE(sameBytes(readFile(strOther), GetParam().strOutput));
  EXPECT_EQ(toOther.strOut, "");
  EXPECT_EQ(toOther.strErr, strReports);
  EXPECT_EQ(toOther.iStatus, GetParam().iStatus);
  EXPECT_TRUE(sameBytes(readFile(strInput), GetParam().strInput));

  const CommandResult overInput = runCommand({"convert", strInput, "--output=" + strInput});
  EXPECT_TRUE(sameBytes(readFile(strInput), GetParam().strOutput));
  EXPECT_EQ(overInput.strErr, strReports);
  EXPECT_EQ(overInput.iStatus, GetParam().iStatus);
  // The temporary file it wrote became the input.
  std::vector<std::string> vecNames;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    vecNames.push_back(entry.path().filename().string());
  }
  std::sort(vecNames.begin(), vecNames.end());
  EXPECT_EQ(vecNames, (std::vector<std::string>{"in.ndx", "out.ndx"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    testing::Values(
        // Code page 850 already, or ASCII: every byte stays, the line ends
        // and the end-of-file mark too.
        ConvertCase{"(L\x94schen s g.inf)\r\n; x\x1A", "(L\x94schen s g.inf)\r\n; x\x1A", {}, 0},
        ConvertCase{"", "", {}, 0},
        // UTF-8: the letters of code page 850 take their bytes, the common
        // equivalents stand for others, and the rest are left out; columns
        // count characters.
        ConvertCase{
            "(\xE2\x80\x9COpen\xE2\x80\x9D, show g.inf \xC3\xB6 \xE2\x80\x94\xE2\x80\xA6)\r\n"
            "(\xC5\x81\xC3\xB3"
            "d\xC5\xBA s b.inf\xE2\x80\x8B)\n",
            "(\"Open\", show g.inf \x94 --...)\r\n(\xA2"
            "d s b.inf)\n",
            {"1:2: " + written("201C", "'\"'"), "1:7: " + written("201D", "'\"'"), "1:23: " + written("2014", "\"--\""),
             "1:24: " + written("2026", "\"...\""), "2:2: " + leftOut("0141"), "2:5: " + leftOut("017A"),
             "2:14: warning: U+200B has no byte in code page 850; dropped"},
            1},
        // A byte-order mark is dropped.
        ConvertCase{"\xEF\xBB\xBF(a s b.inf)\n", "(a s b.inf)\n", {}, 0},
        // UTF-16 with its mark, either way round, or little-endian without:
        // pairs of surrogates make one character, a lone one and a last odd
        // byte are left out.
        ConvertCase{std::string("\xFF\xFE(\0\xE4\0 \0s\0 \0b\0)\0\r\0\n\0", 20), "(\x84 s b)\r\n", {}, 0},
        ConvertCase{std::string("\xFE\xFF\0(\xD8\x3D\xDE\x00\x20\x19\0)", 12),
                    "(')",
                    {"1:2: " + leftOut("1F600"), "1:3: " + written("2019", "\"'\"")},
                    1},
        ConvertCase{std::string("(\0\x00\xDC)\0\n\0x", 9),
                    "()\n",
                    {"1:2: error: U+DC00 is half of a UTF-16 pair; left out",
                     "2:1: error: the last byte makes no UTF-16 character; left out"},
                    1}));

TEST(ConvertCommand, FilesThatCannotBeReadOrWrittenAndBadCommandLines) {
  TempDir dir;
  const std::string strInput = dir.file("in.ndx");
  writeFile(strInput, "(a s b.inf)\n");
  const std::string strMissing = dir.file("missing.ndx");
  const std::string strNoFolder = dir.file("none/out.ndx");
  const std::string strUsage = "Usage: KorvelIndex convert [-o OUT] [--] FILE\n";
  const struct {
    std::vector<std::string> vecArgs;
    int iStatus;
    std::string strErr;
  } aCases[] = {
      {{"convert", strMissing}, 2, "KorvelIndex: " + strMissing + ": cannot read: No such file or directory\n"},
      {{"convert", dir.path().string()}, 2, "KorvelIndex: " + dir.path().string() + ": cannot read: Is a directory\n"},
      {{"convert", "-o", strNoFolder, strInput},
       2,
       "KorvelIndex: " + dir.file("none") + ": cannot create a temporary file in this folder: No such file or directory\n"},
      {{"convert"}, 2, "KorvelIndex: convert: no FILE given\n" + strUsage},
      {{"convert", strInput, strInput}, 2, "KorvelIndex: convert: too many arguments for convert\n" + strUsage},
      {{"convert", strInput, "-o"}, 2, "KorvelIndex: convert: option '--output' needs a value\n" + strUsage},
      {{"lint", "-o", strNoFolder, strInput},
       2,
       "KorvelIndex: lint: -o belongs to convert and import, not to lint\n"
       "Usage: KorvelIndex lint [--werror] [-w|--quiet-warnings] [--] FILE...\n"},
  };
  for (const auto& run : aCases) {
    SCOPED_TRACE(testing::PrintToString(run.vecArgs));
    const CommandResult result = runCommand(run.vecArgs);
    EXPECT_EQ(result.iStatus, run.iStatus);
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(result.strErr, run.strErr);
  }
  EXPECT_EQ(readFile(strInput), "(a s b.inf)\n");
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

}  // namespace
