// KorvelIndex lint: the diagnostics of single lines, exit statuses and the
// summary line, and its agreement with KorvelPrepare's faulty lines on
// generated corpora.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ByteCompare.hpp"
#include "CommandRun.hpp"
#include "KorvelIndexCommand.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "ToolRun.hpp"
#include "WorkingDirectory.hpp"

namespace {

CommandResult lint(const std::vector<std::string>& vecArgs) {
  std::vector<std::string> vecLine{"lint"};
  vecLine.insert(vecLine.end(), vecArgs.begin(), vecArgs.end());
  return runCommand(vecLine);
}

const std::string kEmpty = "error: empty item \"()\"";
const std::string kUnclosed = "error: \"(\" is never closed";
const std::string kTrailing = "error: bytes after the last item do not form an item";
const std::string kNoBook = "warning: the item names no book: word 3 is empty";
const std::string kEmptyWord = "warning: empty word: commas count as blanks, so the words after it move up one place";
const std::string kComment = "warning: the line does not begin with \"(\", so its item is read as a comment";
const std::string kRepeat = "warning: the item repeats an earlier one exactly";
const std::string kUtf8 =
    "warning: the file is in UTF-8, but help viewers read code page 850 and show its letters wrongly; convert it "
    "with KorvelIndex convert";
const std::string kUtf8Mark =
    "error: the file begins with a UTF-8 byte-order mark, which KorvelPrepare reads as bytes of line 1; convert the "
    "file with KorvelIndex convert";

std::string utf16Error(std::string_view istrEncoding) {
  return "error: the file is in UTF-16 " + std::string(istrEncoding) +
         ", in which KorvelPrepare finds no items; convert it with KorvelIndex convert";
}

std::string lacking(std::string_view istrCode, std::string_view istrConvert) {
  return "warning: U+" + std::string(istrCode) + " has no byte in code page 850; convert " + std::string(istrConvert);
}

std::string allQuestionMarks(std::string_view istrKeyword) {
  return "warning: keyword \"" + std::string(istrKeyword) +
         "\" is all question marks, what a lossy conversion leaves of letters it lacks";
}

// ASCII text in UTF-16, after the byte-order mark given.
std::string utf16(std::string_view istrMark, std::string_view istrAscii, bool fLittleEndian) {
  std::string strBytes(istrMark);
  for (const char ch : istrAscii) {
    strBytes += fLittleEndian ? std::string{ch, '\0'} : std::string{'\0', ch};
  }
  return strBytes;
}

std::string moreThanSix(std::string_view istrWord) {
  return "warning: more than six words: \"" + std::string(istrWord) + "\" and any after it are read past";
}

std::string noDot(std::string_view istrBook, int iWord, std::string_view istrDotted) {
  return "warning: book \"" + std::string(istrBook) + "\" has no dot, but word " + std::to_string(iWord) + " \"" +
         std::string(istrDotted) + "\" has one: one word too many before the book?";
}

// "1 error", "2 errors".
std::string counted(int iCount, const std::string& strThing) {
  return std::to_string(iCount) + " " + strThing + (iCount == 1 ? "" : "s");
}

// Each case is one file; its diagnostics are "LINE:COLUMN: severity: text",
// the file name in front of each added by the test.
struct LintCase {
  std::string strBytes;
  std::vector<std::string> vecDiagnostics;
};

std::ostream& operator<<(std::ostream& os, const LintCase& lintCase) { return os << printable(lintCase.strBytes); }

class LintLines : public testing::TestWithParam<LintCase> {};

TEST_P(LintLines, GiveTheirDiagnosticsAtTheirColumns) {
  TempDir dir;
  const std::string strPath = dir.file("in.ndx");
  writeFile(strPath, GetParam().strBytes);
  std::string strExpected;
  int iErrors = 0;
  int iWarnings = 0;
  for (const std::string& strDiagnostic : GetParam().vecDiagnostics) {
    strExpected += strPath + ":" + strDiagnostic + "\n";
    iErrors += strDiagnostic.find(": error: ") != std::string::npos;
    iWarnings += strDiagnostic.find(": warning: ") != std::string::npos;
  }
  const CommandResult result = lint({strPath});
  EXPECT_TRUE(sameBytes(result.strOut, strExpected));
  EXPECT_EQ(result.strErr, counted(iErrors, "error") + ", " + counted(iWarnings, "warning") + " in 1 file\n");
  EXPECT_EQ(result.iStatus, iErrors > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LintLines,
    testing::Values(
        // Clean items, comments and lines that hold nothing.
        LintCase{"; index of the editor (see the manual)\n\n(Open, show, editor.inf, OpenFile)\n   \n"
                 "(Cut show editor.inf EditCut)(Copy,show,editor.inf)x\n(\n",
                 {}},
        // The errors, each at the byte where parsing failed.
        LintCase{"()\n", {"1:1: " + kEmpty}},
        LintCase{"(a s b.inf) ()\n", {"1:13: " + kEmpty}},
        LintCase{"(a s b.inf) (b s (c.inf)\n", {"1:13: " + kUnclosed}},
        LintCase{"(a s b.inf) x y\n", {"1:13: " + kTrailing}},
        LintCase{"(a s b.inf))(b s c.inf)\n", {"1:12: " + kTrailing}},
        // Only the first failure of a line counts; a stray ")" spends one "(".
        LintCase{"() () (\n(a s b.inf))((b s c.inf)\n", {"1:1: " + kEmpty}},
        // Blanks, tabs and bytes of 0x80 and above before the fault count
        // one column each, and stripping does not move the columns.
        LintCase{"\t (\x94k\ts\tb.inf)\t\x81\x81\n", {"1:16: " + kTrailing}},
        // Carriage returns are no part of the text, but they are columns.
        LintCase{"(k\r s b.inf) x y\r\n(m s b.inf)\r\n", {"1:14: " + kTrailing}},
        LintCase{"(k s b.inf)\r\n(a\r\r\n", {"2:1: " + kUnclosed}},
        // A last line without a line feed; a last byte 0x1A is dropped, one
        // elsewhere is a byte of the line.
        LintCase{"(a s b.inf)\n()", {"2:1: " + kEmpty}},
        LintCase{"(a s b.inf)x\x1A", {}},
        LintCase{"(a s b.inf)x\x1A\n", {"1:12: " + kTrailing}},
        LintCase{"(a s b.inf)\r\n() \r\n\x1A", {"2:1: " + kEmpty}},
        // The warnings.
        LintCase{"(a s b.inf d e f g h)\n", {"1:18: " + moreThanSix("g")}},
        LintCase{"(Open, , guide.inf)\n", {"1:1: " + kNoBook, "1:8: " + kEmptyWord}},
        LintCase{"(, k s b.inf)\n(a s b.inf,,)\n(a,\t,)\n", {"1:2: " + kEmptyWord, "3:1: " + kNoBook}},
        LintCase{"(Open)\n( )\n", {"1:1: " + kNoBook, "2:1: " + kNoBook}},
        LintCase{"(Open file, show, editor.inf, OpenFile)\n", {"1:13: " + noDot("show", 4, "editor.inf")}},
        LintCase{"(Open s book i1 x.y)\n", {"1:9: " + noDot("book", 5, "x.y")}},
        LintCase{"x (a s b.inf)\n  # (a s b)(c d e.f)\n; (see the manual)\n", {"1:1: " + kComment}},
        LintCase{"(a s b.inf c)\n(a s b.inf c)\n(a t b.inf c)\n\t(a s b.inf,c)\n",
                 {"2:1: " + kRepeat, "1:1: note: first here", "3:1: " + kRepeat, "1:1: note: first here", "4:2: " + kRepeat,
                  "1:1: note: first here"}},
        // A file in UTF-8 is warned of once, at its first multi-byte
        // sequence, after its other diagnostics; code page 850 letters, and
        // UTF-8 with any byte that UTF-8 cannot hold (a code page 850 letter,
        // an overlong form, a surrogate, a sequence cut by the line's end),
        // are taken as they are.
        LintCase{"; Men\xC3\xBC\n(L\xC3\xB6schen s g.inf)\n(\xC3\x96" "ffnen s g.inf)\n", {"1:6: " + kUtf8}},
        LintCase{"(\xC3\x96" "ffnen)\n()\n(a\xE2\x80\x93z\xF0\x9F\x98\x80 s g.inf)\n",
                 {"1:1: " + kNoBook, "2:1: " + kEmpty, "1:2: " + kUtf8, "3:3: " + lacking("2013", "writes \"-\""),
                  "3:7: " + lacking("1F600", "leaves it out")}},
        LintCase{"(k\r s b\xC3\xA4.inf)\r\n", {"1:8: " + kUtf8}},
        LintCase{"(L\x94schen s g.inf)\n(\x99" "ffnen s g.inf)\n(\xC3\xA4 s g.inf)\n", {}},
        LintCase{"(\xC3\x96" "ffnen s g.inf)\n(L\x94schen s g.inf)\n", {}},
        LintCase{"(\xC3\xA4 s g.inf)\n(\xC0\x80 s h.inf)\n", {}},
        LintCase{"(\xC3\xA4 s g.inf)\n(\xED\xA0\x80 s h.inf)\n", {}},
        LintCase{"(\xC3\xA4 s g.inf)\xC3\n\xA4\n", {}},
        // Each character of a file in UTF-8 that code page 850 lacks, and
        // what convert makes of it; a code page 850 letter in UTF-8 is none.
        LintCase{"(\xC5\x81\xC3\xB3" "d\xC5\xBA s b.inf)\n(a s \xE2\x80\x9C" "b\xE2\x80\x9D.inf \xE2\x80\x8B)\n",
                 {"1:2: " + kUtf8, "1:2: " + lacking("0141", "leaves it out"),
                  "1:7: " + lacking("017A", "leaves it out"),
                  "2:6: " + lacking("201C", "writes '\"'"), "2:10: " + lacking("201D", "writes '\"'"),
                  "2:18: " + lacking("200B", "drops it")}},
        // A byte-order mark; the columns of line 1 count after it.
        LintCase{"\xEF\xBB\xBF(a s b.inf) x\n(c s d.inf)\n", {"1:1: " + kUtf8Mark, "1:13: " + kTrailing}},
        LintCase{"\xEF\xBB\xBF; \xC3\xA4\n", {"1:1: " + kUtf8Mark, "1:3: " + kUtf8}},
        // UTF-16, with a mark or without, is told and not read further.
        LintCase{utf16("\xFF\xFE", "()\r\n(a s b.inf)\r\n", true),
                 {"1:1: " + utf16Error("little-endian with a byte-order mark")}},
        LintCase{utf16("\xFE\xFF", "()\n", false), {"1:1: " + utf16Error("big-endian with a byte-order mark")}},
        LintCase{utf16("", "(a s b.inf)\n()\n", true), {"1:1: " + utf16Error("little-endian")}},
        LintCase{utf16("", "(a s b.inf)\n()\n", false), {"1:1: " + utf16Error("big-endian")}},
        // What a conversion that writes "?" for a letter leaves; a lone "?"
        // may be a keyword.
        LintCase{"(???? s b.inf)\n(? s c.inf)\n\t(?? s d.inf)(a?? s e.inf)\n",
                 {"1:2: " + allQuestionMarks("????"), "3:3: " + allQuestionMarks("??")}},
        // Several on one line come in the order of their columns.
        LintCase{"(a s b.inf) (a,s,b.inf) (x y z.inf 4 5 6 7) (Open file, show, b.inf) ()\n",
                 {"1:13: " + kRepeat, "1:1: note: first here", "1:42: " + moreThanSix("7"),
                  "1:57: " + noDot("show", 4, "b.inf"), "1:70: " + kEmpty}}));

// Run in the files' folder, whose kz.ndx, which "*.ndx" names too, is no
// source file: it reads as empty under any name, while one elsewhere is
// linted.
TEST(Lint, ExitStatusesAndSummary) {
  TempDir dir;
  const WorkingDirectory inDir(dir.path());
  ASSERT_TRUE(inDir.entered());
  writeFile("kz.ndx", "()\n");
  std::filesystem::create_hard_link("kz.ndx", "linked.ndx");
  std::filesystem::create_directory("sub");
  writeFile("sub/kz.ndx", "()\n");
  const std::string strClean = dir.file("clean.ndx");
  const std::string strWarned = dir.file("warned.ndx");
  const std::string strFaulty = dir.file("faulty.ndx");
  const std::string strMissing = dir.file("missing.ndx");
  writeFile(strClean, "(a s b.inf)\n");
  writeFile(strWarned, "(Open)\n(a s b.inf)\n");
  writeFile(strFaulty, "(f s b.inf) x y\n");
  const std::string strIndex = dir.file("sub/old.ndx");
  writeFile(strIndex, indexFile({record("Open", "editor.inf", "OpenFile"), record("Save", "editor.inf")}));
  const std::string strEmptyIndex = dir.file("empty.kz");
  writeFile(strEmptyIndex, indexFile({}));
  const std::string kIndexGiven = "a lookup index file, which 'KorvelIndex check' reads, not an index source file";
  // Its first bytes read as the header of an index without records, but
  // an index without records is its header alone.
  const std::string strHeadLike = dir.file("headlike.ndx");
  writeFile(strHeadLike, std::string("\0\0\0\0\x15\0\0\0\n(a s b.inf)\n", 21));
  const std::string strUtf8 = dir.file("utf8.ndx");
  writeFile(strUtf8, "(\xC3\x96" "ffnen s b.inf)\n");
  const std::string strWarning = strWarned + ":1:1: " + kNoBook + "\n";
  const std::string strNote = strWarned + ":2:1: " + kRepeat + "\n" + strClean + ":1:1: note: first here\n";
  const std::string strError = strFaulty + ":1:13: " + kTrailing + "\n";
  const std::string strUsage = "Usage: KorvelIndex lint [--werror] [-w|--quiet-warnings] [--] FILE...\n";
  const struct {
    std::vector<std::string> vecArgs;
    int iStatus;
    std::string strOut;
    std::string strErr;
  } aCases[] = {
      {{strClean}, 0, "", "0 errors, 0 warnings in 1 file\n"},
      {{strWarned}, 0, strWarning, "0 errors, 1 warning in 1 file\n"},
      {{"--werror", strWarned}, 1, strWarning, "0 errors, 1 warning in 1 file\n"},
      {{strWarned, "-w"}, 0, "", "0 errors, 0 warnings in 1 file\n"},
      {{"--quiet-warnings", "--werror", strWarned}, 0, "", "0 errors, 0 warnings in 1 file\n"},
      {{strClean, strWarned, strFaulty}, 1, strWarning + strNote + strError, "1 error, 2 warnings in 3 files\n"},
      {{"-w", strFaulty, strWarned}, 1, strError, "1 error, 0 warnings in 2 files\n"},
      {{"-w", strUtf8}, 0, "", "0 errors, 0 warnings in 1 file\n"},
      {{"--werror", strUtf8}, 1, strUtf8 + ":1:2: " + kUtf8 + "\n", "0 errors, 1 warning in 1 file\n"},
      {{"kz.ndx", "./kz.ndx", "linked.ndx", dir.file("kz.ndx"), strClean}, 0, "", "0 errors, 0 warnings in 5 files\n"},
      {{"sub/kz.ndx"}, 1, "sub/kz.ndx:1:1: " + kEmpty + "\n", "1 error, 0 warnings in 1 file\n"},
      // An index elsewhere is no source, whatever its name.
      {{strIndex, strClean},
       2,
       "",
       "KorvelIndex: " + strIndex + ": " + kIndexGiven + "\n0 errors, 0 warnings in 1 file\n"},
      {{"-w", strEmptyIndex},
       2,
       "",
       "KorvelIndex: " + strEmptyIndex + ": " + kIndexGiven + "\n0 errors, 0 warnings in 0 files\n"},
      {{"-w", strHeadLike}, 0, "", "0 errors, 0 warnings in 1 file\n"},
      // Files that cannot be read are told and the others still checked.
      {{strMissing, strFaulty},
       2,
       strError,
       "KorvelIndex: " + strMissing + ": cannot open: No such file or directory\n1 error, 0 warnings in 1 file\n"},
      {{"-w", dir.path().string()},
       2,
       "",
       "KorvelIndex: " + dir.path().string() + ": cannot read: Is a directory\n0 errors, 0 warnings in 0 files\n"},
      {{}, 2, "", "KorvelIndex: lint: no FILE given\n" + strUsage},
      {{"-w"}, 2, "", "KorvelIndex: lint: no FILE given\n" + strUsage},
      {{"--Werror", strClean}, 2, "", "KorvelIndex: lint: unknown option '--Werror'\n" + strUsage},
      {{"--werror=yes", strClean}, 2, "", "KorvelIndex: lint: option '--werror' takes no value\n" + strUsage},
      // The program's options parser knows the other commands' options and
      // says whose they are.
      {{strClean, "--prefix"}, 2, "", "KorvelIndex: lint: --prefix belongs to get, not to lint\n" + strUsage},
      {{"--encoding=cp850", strClean},
       2,
       "",
       "KorvelIndex: lint: --encoding belongs to get, search, dump, check and stats, not to lint\n" + strUsage},
  };
  for (const auto& run : aCases) {
    SCOPED_TRACE(testing::PrintToString(run.vecArgs));
    const CommandResult result = lint(run.vecArgs);
    EXPECT_EQ(result.iStatus, run.iStatus);
    EXPECT_EQ(result.strOut, run.strOut);
    EXPECT_EQ(result.strErr, run.strErr);
  }
}

// The duplicate check sizes its table from the input's size. Items of some
// 13 bytes, packed a hundred to a line, are far more than it expects, so the
// table grows while they come; each repeat still names its own first place,
// and nothing else is reported.
TEST(Lint, RepeatsNameTheirFirstPlaceWhenItemsOutgrowTheExpectedNumber) {
  TempDir dir;
  const std::string strPath = dir.file("dense.ndx");
  constexpr int kItems = 20000;
  constexpr int kPerLine = 100;
  constexpr int kRepeatEvery = 7;
  const auto itemOf = [](int i) { return "(k" + std::to_string(i) + " x b.inf)"; };
  std::string strBytes;
  std::vector<std::string> vecFirst;  // "LINE:COLUMN" of each item
  for (int i = 0; i < kItems; ++i) {
    const std::size_t ulLineStart = strBytes.empty() ? 0 : strBytes.rfind('\n') + 1;
    vecFirst.push_back(std::to_string(i / kPerLine + 1) + ":" + std::to_string(strBytes.size() - ulLineStart + 1));
    strBytes += itemOf(i) + (i % kPerLine == kPerLine - 1 ? "\n" : " ");
  }
  std::string strExpected;
  int iLine = kItems / kPerLine;
  int iRepeats = 0;
  for (int i = kItems - 1; i >= 0; i -= kRepeatEvery, ++iRepeats) {
    strBytes.append("\t").append(itemOf(i)).append("\n");
    strExpected += strPath + ":" + std::to_string(++iLine) + ":2: " + kRepeat + "\n" + strPath + ":" + vecFirst[i] +
                   ": note: first here\n";
  }
  writeFile(strPath, strBytes);
  const CommandResult result = lint({strPath});
  EXPECT_TRUE(sameBytes(result.strOut, strExpected));
  EXPECT_EQ(result.strErr, "0 errors, " + counted(iRepeats, "warning") + " in 1 file\n");
  EXPECT_EQ(result.iStatus, 0);
}

TEST(Lint, FileNamedAfterDoubleDashMayBeginWithADash) {
  TempDir dir;
  const WorkingDirectory inDir(dir.path());
  ASSERT_TRUE(inDir.entered());
  writeFile("-w", "()\n");
  const CommandResult result = lint({"--", "-w"});
  EXPECT_EQ(result.iStatus, 1);
  EXPECT_EQ(result.strOut, "-w:1:1: " + kEmpty + "\n");
}

// lint's options are the program's: they may stand before the command, and
// --help and --version answer as for any command.
TEST(Lint, OptionsStandAnywhereAndHelpAnswers) {
  TempDir dir;
  const std::string strWarned = dir.file("warned.ndx");
  writeFile(strWarned, "(Open)\n");
  const std::vector<std::vector<std::string>> vecSameRuns = {
      {"lint", "--werror", strWarned}, {"--werror", "lint", strWarned}, {"lint", strWarned, "--werror"}};
  for (const auto& vecArgs : vecSameRuns) {
    SCOPED_TRACE(testing::PrintToString(vecArgs));
    const CommandResult result = runCommand(vecArgs);
    EXPECT_EQ(result.iStatus, 1);
    EXPECT_EQ(result.strOut, strWarned + ":1:1: " + kNoBook + "\n");
    EXPECT_EQ(result.strErr, "0 errors, 1 warning in 1 file\n");
  }
  const CommandResult help = runCommand({"--help"});
  ASSERT_NE(help.strOut.find("  -w, --quiet-warnings "), std::string::npos) << help.strOut;
  for (const char* pszAsk : {"-h", "--help", "--version"}) {
    const std::string strAsk = pszAsk;
    const CommandResult asked = lint({strWarned, strAsk});
    EXPECT_EQ(asked.iStatus, 0);
    EXPECT_EQ(asked.strOut, runCommand({strAsk}).strOut);
    EXPECT_EQ(asked.strErr, "");
  }
}

TEST(Lint, OutputThatCannotBeWrittenIsAnError) {
  TempDir dir;
  writeFile(dir.file("a.ndx"), "()\n");
  std::ostringstream ostrOut;
  std::ostringstream ostrErr;
  ostrOut.setstate(std::ios::badbit);
  const std::string strPath = dir.file("a.ndx");
  const char* const aArgs[] = {"KorvelIndex", "lint", strPath.c_str()};
  EXPECT_EQ(korvelIndex(3, aArgs, std::cin, ostrOut, ostrErr), 2);
  EXPECT_EQ(ostrErr.str(), "1 error, 0 warnings in 1 file\nKorvelIndex: cannot write the output\n");
}

// The lines lint finds in error, as KorvelPrepare lists faulty lines: the
// file name, ": " and the stripped line, sorted.
std::vector<std::string> lintErrorLines(const ToolDir& dir, const std::vector<std::string>& vecNames,
                                        const std::string& strOut) {
  std::vector<std::string> vecLines;
  std::istringstream instrOut(strOut);
  for (std::string strLine; std::getline(instrOut, strLine);) {
    if (strLine.find(": error: ") == std::string::npos) {
      continue;
    }
    const auto name = std::find_if(vecNames.begin(), vecNames.end(), [&](const std::string& strName) {
      return strLine.starts_with((dir / strName).string() + ":");
    });
    if (name == vecNames.end()) {
      ADD_FAILURE() << "no file named in " << printable(strLine);
      continue;
    }
    const std::size_t ulLine = std::stoul(strLine.substr((dir / *name).string().size() + 1));
    const std::vector<std::string> vecText = textLines(readFile(dir / *name));
    EXPECT_LE(ulLine, vecText.size()) << printable(strLine);
    vecLines.push_back(*name + ": " + std::string(stripped(ulLine <= vecText.size() ? vecText[ulLine - 1] : "")));
  }
  std::sort(vecLines.begin(), vecLines.end());
  return vecLines;
}

std::vector<std::string> listedFaultyLines(const std::string& strConsole) {
  std::vector<std::string> vecLines;
  const std::string strHead = "\nFehlerhafte Zeilen\n------------------\n";
  std::size_t ulPos = strConsole.find(strHead);
  if (ulPos == std::string::npos) {
    return vecLines;
  }
  ulPos += strHead.size();
  for (std::size_t ulEnd; (ulEnd = strConsole.find('\n', ulPos)) != std::string::npos; ulPos = ulEnd + 1) {
    const std::string strLine = strConsole.substr(ulPos, ulEnd - ulPos);
    if (strLine == "Index berechnen und anlegen") {
      break;
    }
    vecLines.push_back(strLine);
  }
  return vecLines;
}

// The lines lint reports as errors are exactly those KorvelPrepare lists as
// faulty, on a generated corpus with every kind of fault, CR LF files, final
// 0x1A bytes and carriage returns inside keywords.
TEST(Lint, ErrorsAreExactlyTheFaultyLinesOfAGeneratedCorpus) {
#ifndef KORVEL_PYTHON
  GTEST_SKIP() << "needs Python 3 for the corpus generator";
#else
  ToolDir dir;
  RunOptions generator;
  generator.strProgram = KORVEL_PYTHON;
  const RunResult generated = runTool(
      dir, {KORVEL_GENERATOR, "--items", "100000", "--files", "8", "--seed", "12", "--out", (dir / "corpus").string()},
      generator);
  ASSERT_TRUE(generated.fExited && generated.iStatus == 0) << generated.strErr;
  std::vector<std::string> vecNames;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "corpus")) {
    vecNames.push_back("corpus/" + entry.path().filename().string());
  }
  std::sort(vecNames.begin(), vecNames.end());
  ASSERT_EQ(vecNames.size(), 8U);

  const RunResult prepared = runTool(dir, vecNames);
  expectExit(prepared, 0);
  const std::vector<std::string> vecFaulty = listedFaultyLines(prepared.strOut);
  ASSERT_GE(vecFaulty.size(), 5U) << "the corpus should hold faulty lines";

  std::vector<std::string> vecPaths;
  for (const std::string& strName : vecNames) {
    vecPaths.push_back((dir / strName).string());
  }
  const CommandResult linted = lint(vecPaths);
  EXPECT_EQ(linted.iStatus, 1);
  EXPECT_EQ(lintErrorLines(dir, vecNames, linted.strOut), vecFaulty);
  EXPECT_TRUE(linted.strErr.starts_with(std::to_string(vecFaulty.size()) + " errors, ")) << linted.strErr;
#endif
}

}  // namespace
