// The KorvelIndex command run in-process: results, messages and exit
// statuses; and the round trip from index source files through KorvelPrepare
// to the reader and the command.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandRun.hpp"
#include "KorvelIndexCommand.hpp"
#include "KorvelIndexFile.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "ToolRun.hpp"
#include "WorkingDirectory.hpp"

namespace {

using korvel::KorvelIndexFile;
using korvel::RecordRange;

// Compares all three results of one run. These are EXPECT checks, so a wrong status still lets
// both texts be compared and shown. Passing "" for istrErr demands silence on standard error
// rather than skipping the check.
void expectCommand(const CommandResult& result, int iStatus, std::string_view istrOut, std::string_view istrErr) {
  EXPECT_EQ(result.iStatus, iStatus);
  EXPECT_EQ(result.strOut, istrOut);
  EXPECT_EQ(result.strErr, istrErr);
}

// A record as the command prints it.
std::string line(std::string_view keyword, std::string_view book = "", std::string_view index1 = "",
                 std::string_view index2 = "", std::string_view index3 = "") {
  std::string str;
  // The four tabs are written even when fields are empty, so a record without a book still has
  // five columns: line("-v") gives "-v", four tabs and a line feed.
  str.append(keyword).append("\t").append(book).append("\t").append(index1).append("\t");
  str.append(index2).append("\t").append(index3).append("\n");
  return str;
}

// Compared byte for byte, both after a usage error and as the start of the --help text, so a
// change to the command's usage must be made here too.
const std::string kUsage =
    "Usage: KorvelIndex [--encoding=cp850] get [--prefix] KEYWORD|- [FILE]\n"
    "       KorvelIndex [--encoding=cp850] search [--limit N] QUERY|- [FILE]\n"
    "       KorvelIndex [--encoding=cp850] dump [FILE]\n"
    "       KorvelIndex check [FILE]\n"
    "       KorvelIndex stats [FILE]\n"
    "       KorvelIndex lint [--werror] [-w] FILE...\n"
    "       KorvelIndex convert [-o OUT] FILE\n"
    "       KorvelIndex import objects.inv|devhelp|ctags FILE... [-o OUT]\n";

// What standard error holds for a bad command line: the problem, the whole usage, then the hint at
// --help. Errors about files or keywords carry no usage and are spelled out in their tests.
std::string usageError(std::string_view istrProblem) {
  return "KorvelIndex: " + std::string(istrProblem) + "\n" + kUsage +
         "Try 'KorvelIndex --help' for more information.\n";
}

// Two keywords held twice, one with a byte of code page 850 (0x94), one that
// begins with '-', one extending another, and one record without a book.
const std::string kIndex = indexFile({
    record("-v"),
    record("Copy", "editor.inf", "EditCopy"),
    record("Copy", "files.inf", "FileCopy"),
    record("L\x94schen", "files.inf", "FileDelete"),
    record("Open", "editor.inf", "OpenFile"),
    record("Open", "files.inf", "FolderOpen"),
    record("OpenFile", "editor.inf", "OpenDialog"),
    record("Print", "print.inf", "PrintDocument", "Printer", "Setup"),
});

// The same eight records as kIndex in the same order, which is ascending by byte: '-' (0x2D) comes
// before the capitals, and "Open" before the longer "OpenFile". Change both together, as well as
// the counts and sizes that StatsAreAligned expects.
const std::string kDump = line("-v") + line("Copy", "editor.inf", "EditCopy") + line("Copy", "files.inf", "FileCopy") +
                          line("L\x94schen", "files.inf", "FileDelete") + line("Open", "editor.inf", "OpenFile") +
                          line("Open", "files.inf", "FolderOpen") + line("OpenFile", "editor.inf", "OpenDialog") +
                          line("Print", "print.inf", "PrintDocument", "Printer", "Setup");

// The locale's character set for a test, which arguments follow.
class LocaleSetting {
 public:
  explicit LocaleSetting(const char* pszLocale) {
    // The old value is copied into a string before LC_ALL is set, because setenv may overwrite or
    // free the text that getenv pointed to.
    if (const char* pszOld = std::getenv("LC_ALL")) {
      optOld = pszOld;
    }
    setenv("LC_ALL", pszLocale, 1);
  }
  ~LocaleSetting() {
    // An LC_ALL that was not set before is removed again instead of being left empty, so later
    // tests find the environment as it was.
    if (optOld) {
      setenv("LC_ALL", optOld->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  // A copy would restore the variable a second time, perhaps after another setting had been made
  // in between, so copying is ruled out.
  LocaleSetting(const LocaleSetting&) = delete;
  LocaleSetting& operator=(const LocaleSetting&) = delete;

 private:
  std::optional<std::string> optOld;
};

// Gives each test its own folder with a fresh kIndex in kz.ndx, so a test may overwrite the file
// without touching the others. The members are set up in the order they are declared: first the
// locale, then the folder, then the path inside it.
class KorvelIndexCommand : public testing::Test {
 protected:
  // The body runs after all members are initialised, so strPath can be used here although it is
  // declared further down.
  KorvelIndexCommand() { writeFile(strPath, kIndex); }

  // Arguments are bytes unless a test says otherwise.
  LocaleSetting locale{"C"};

  // A command line run on the index, with the arguments before its path,
  // and what it must give.
  struct OnIndex {
    // Holds everything but FILE, which expectOnIndex adds at the end. An operand that belongs
    // after FILE therefore cannot be tested through this type.
    std::vector<std::string> vecArgs;
    std::string strIn;
    std::string strOut;
    std::string strErr;
    int iStatus;
  };

  // N is deduced from the array, so a test passes its table by name and cannot state a wrong
  // length.
  template <std::size_t N>
  void expectOnIndex(const OnIndex (&aCases)[N]) const {
    for (const OnIndex& onIndex : aCases) {
      // Copied because the cases are const and the path of this test's folder has to be appended.
      std::vector<std::string> vecArgs = onIndex.vecArgs;
      vecArgs.push_back(strPath);
      // Names the command line and its input in a failure. It goes through printable because the
      // arguments can hold bytes of code page 850 or broken UTF-8.
      SCOPED_TRACE(printable(testing::PrintToString(vecArgs) + " < " + onIndex.strIn));
      expectCommand(runCommand(vecArgs, onIndex.strIn), onIndex.iStatus, onIndex.strOut, onIndex.strErr);
    }
  }

  TempDir dir;
  // Must stay below dir, since its initialiser calls dir.file.
  const std::string strPath = dir.file("kz.ndx");
};

// A lookup that finds nothing is no error: the status is 1 with empty output, and standard error
// holds at most a suggestion. Matching is exact and minds case, so "Ope" and "open" both miss
// "Open", while --prefix "Ope" finds "Open" twice and "OpenFile" once.
TEST_F(KorvelIndexCommand, GetPrintsMatchesAndTellsWhetherAnyWereFound) {
  const struct {
    std::vector<std::string> vecArgs;  // before FILE
    std::string strOut;
    int iStatus;
  } aCases[] = {
      {{"get", "Open"}, line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen"), 0},
      {{"get", "--prefix", "Open"},
       line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen") +
           line("OpenFile", "editor.inf", "OpenDialog"),
       0},
      {{"get", "Ope", "--prefix"},
       line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen") +
           line("OpenFile", "editor.inf", "OpenDialog"),
       0},
      {{"get", "L\x94schen"}, line("L\x94schen", "files.inf", "FileDelete"), 0},
      {{"get", "--", "-v"}, line("-v"), 0},
      {{"get", "Ope"}, "", 1},
      {{"get", "open"}, "", 1},
      {{"get", "--prefix", "Z"}, "", 1},
      {{"get", "Qwertz"}, "", 1},
  };
  // What get finds nothing for, search suggests, when it finds something.
  const std::string_view aSuggestions[] = {"", "", "", "", "", "Open", "Open", "", ""};
  // The two tables are read by the same index, so a case added to one without the other would
  // shift the expected suggestions. This stops the build instead; at present entries 5 and 6,
  // "Ope" and "open", are the ones that expect 'Open'.
  static_assert(std::size(aCases) == std::size(aSuggestions));
  for (std::size_t i = 0; i < std::size(aCases); ++i) {
    std::vector<std::string> vecArgs = aCases[i].vecArgs;
    vecArgs.push_back(strPath);
    SCOPED_TRACE(testing::PrintToString(vecArgs));
    expectCommand(runCommand(vecArgs), aCases[i].iStatus, aCases[i].strOut,
                  aSuggestions[i].empty() ? "" : "KorvelIndex: did you mean '" + std::string(aSuggestions[i]) + "'?\n");
  }
}

// One keyword a line; every line is answered, in order, each keyword not
// found is named on standard error, and the status says whether all were
// found.
TEST_F(KorvelIndexCommand, GetDashLooksUpEachLineOfStandardInput) {
  const std::string strOpen = line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen");
  // The inputs also fix how lines are cut: a carriage return before the line feed is dropped, a
  // last line without line feed still counts, and "-v" read from input is a keyword, not an
  // option. Empty input asks for nothing and gives 0, but a lone line feed asks for the empty
  // keyword and gives 1.
  const OnIndex aCases[] = {
      {{"get", "-"}, "Print\nOpen\n", line("Print", "print.inf", "PrintDocument", "Printer", "Setup") + strOpen, "", 0},
      {{"get", "-"}, "Open\r\n-v", strOpen + line("-v"), "", 0},
      {{"get", "-"}, "Open\nOpe\nCopy\nopen\r\n",
       strOpen + line("Copy", "editor.inf", "EditCopy") + line("Copy", "files.inf", "FileCopy"),
       "KorvelIndex: standard input, line 2: 'Ope' not found; did you mean 'Open'?\n"
       "KorvelIndex: standard input, line 4: 'open' not found; did you mean 'Open'?\n",
       1},
      {{"get", "--prefix", "-"}, "OpenF\nP\n",
       line("OpenFile", "editor.inf", "OpenDialog") + line("Print", "print.inf", "PrintDocument", "Printer", "Setup"),
       "", 0},
      {{"get", "--prefix", "-"}, "Z\nOpenF\n", line("OpenFile", "editor.inf", "OpenDialog"),
       "KorvelIndex: standard input, line 1: 'Z' not found\n", 1},
      {{"get", "--encoding=cp850", "-"}, "L\xC3\xB6sche\n", "",
       "KorvelIndex: standard input, line 1: 'L\xC3\xB6sche' not found; did you mean 'L\xC3\xB6schen'?\n", 1},
      {{"get", "-"}, "", "", "", 0},
      {{"get", "-"}, "\n", "", "KorvelIndex: standard input, line 1: '' not found\n", 1},
  };
  expectOnIndex(aCases);
}

// Keywords typed in UTF-8 are looked up in code page 850, fields printed in
// UTF-8; without the option bytes stay as they are.
TEST_F(KorvelIndexCommand, EncodingCp850ConvertsKeywordsAndFields) {
  const std::string strLoeschen = line("L\xC3\xB6schen", "files.inf", "FileDelete");
  // Byte positions in the messages count from 0: in "L\x94schen" the byte that is not UTF-8 is
  // byte 1. A keyword that cannot be converted gives status 2, not the 1 of a keyword that was not
  // found, and with "-" that 2 stands even though a later line was answered.
  const OnIndex aCases[] = {
      {{"--encoding=cp850", "get", "L\xC3\xB6schen"}, "", strLoeschen, "", 0},
      {{"get", "--encoding=cp850", "--prefix", "L\xC3\xB6"}, "", strLoeschen, "", 0},
      {{"get", "L\xC3\xB6schen"}, "", "", "KorvelIndex: did you mean 'L\x94schen'?\n", 1},
      {{"get", "--encoding=cp850", "-"}, "Open\nL\xC3\xB6schen\n", line("Open", "editor.inf", "OpenFile") +
       line("Open", "files.inf", "FolderOpen") + strLoeschen, "", 0},
      {{"get", "--encoding=cp850", "L\x94schen"}, "", "", "KorvelIndex: keyword: not UTF-8 at byte 1\n", 2},
      {{"get", "--encoding=cp850", "\xE2\x82\xAC"}, "", "", "KorvelIndex: keyword: character U+20AC is not in code page 850\n", 2},
      // A line that cannot be converted is reported, and the others answered.
      {{"get", "--encoding=cp850", "-"}, "\xC3\nOpenFile\n", line("OpenFile", "editor.inf", "OpenDialog"),
       "KorvelIndex: standard input, line 1: not UTF-8 at byte 0\n", 2},
  };
  expectOnIndex(aCases);
  std::string strDump = kDump;
  // kDump holds the byte 0x94 once, so a single replacement turns it into the UTF-8 dump. The text
  // grows by one byte, as one byte of code page 850 becomes two.
  strDump.replace(strDump.find('\x94'), 1, "\xC3\xB6");
  expectCommand(runCommand({"--encoding=cp850", "dump", strPath}), 0, strDump, "");
}

// search prints the records of each keyword found, best first, as get
// prints them; its status says whether it found anything.
TEST_F(KorvelIndexCommand, SearchPrintsTheRecordsOfTheKeywordsMeant) {
  const std::string strOpen = line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen");
  const std::string strOpenFile = line("OpenFile", "editor.inf", "OpenDialog");
  const std::string strCopy = line("Copy", "editor.inf", "EditCopy") + line("Copy", "files.inf", "FileCopy");
  const std::string strPrint = line("Print", "print.inf", "PrintDocument", "Printer", "Setup");
  const std::string strLoeschen = line("L\x94schen", "files.inf", "FileDelete");
  // Each query misses the stored keyword in another way: by case ("open"), by being an inner part
  // ("rint"), by "oe" for the umlaut, by its capital (0x99), by a letter left out ("Lschen") or by
  // two swapped ("opne"). The order of the records is part of the check. A limit counts keywords,
  // not records, so --limit 1 still prints both records of "Open", and --limit=0 sets no limit.
  const OnIndex aCases[] = {
      {{"search", "open"}, "", strOpen + strOpenFile, "", 0},
      {{"search", "--limit", "1", "open"}, "", strOpen, "", 0},
      {{"search", "--limit=0", "p"}, "", strPrint + strCopy + strOpen + strOpenFile, "", 0},
      {{"search", "File"}, "", strOpenFile, "", 0},
      {{"search", "rint"}, "", strPrint, "", 0},
      {{"search", "loeschen"}, "", strLoeschen, "", 0},
      {{"search", "L\x99SCHEN"}, "", strLoeschen, "", 0},
      {{"search", "Lschen"}, "", strLoeschen, "", 0},
      {{"search", "zzzzqq"}, "", "", "", 1},
      {{"search", "--encoding=cp850", "l\xC3\xB6schen"}, "", line("L\xC3\xB6schen", "files.inf", "FileDelete"), "", 0},
      {{"search", "-"}, "opne\nzzzz\r\nCOPY\n", strOpen + strOpenFile + strCopy,
       "KorvelIndex: standard input, line 2: 'zzzz' not found\n", 1},
      {{"search", "-"}, "", "", "", 0},
  };
  expectOnIndex(aCases);
  // The number 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit integer holds.
  // It has to be refused, not wrapped round to 0, which would mean no limit.
  const struct {
    std::vector<std::string> vecArgs;
    std::string strProblem;
  } aProblems[] = {
      {{"search"}, "search needs a QUERY"},
      {{"search", "--limit", "x", "open"}, "--limit takes a number of keywords, not 'x'"},
      {{"search", "--limit=-1", "open"}, "--limit takes a number of keywords, not '-1'"},
      {{"search", "--limit=4294967296", "open"}, "--limit takes a number of keywords, not '4294967296'"},
      {{"get", "--limit=1", "open"}, "--limit belongs to search, not to get"},
      {{"search", "--prefix", "open"}, "--prefix belongs to get, not to search"},
  };
  // No FILE is given here, because the command line itself is at fault: the usage error must be
  // the whole answer, with nothing about an index file.
  for (const auto& problem : aProblems) {
    SCOPED_TRACE(testing::PrintToString(problem.vecArgs));
    expectCommand(runCommand(problem.vecArgs), 2, "", usageError(problem.strProblem));
  }
  const std::string strHelp = runCommand({"--help"}).strOut;
  EXPECT_NE(strHelp.find("search folds case, drops accents"), std::string::npos);
}

// In a UTF-8 locale a typed argument finds code page 850 keywords, and an
// index made from UTF-8 sources its own bytes; lines read keep their bytes.
TEST_F(KorvelIndexCommand, TypedArgumentsFollowTheLocale) {
  // Takes over from the fixture's "C" for this test only. It is destroyed when the test body ends,
  // before the fixture's own setting, so the two are undone in reverse order and LC_ALL gets its
  // first value back.
  const LocaleSetting utf8("C.UTF-8");
  // The records are given in byte order, with 0x81 after the letters. One keyword is stored in
  // UTF-8 and two in code page 850, so that both readings of a typed argument have something to
  // find.
  writeFile(strPath, indexFile({record("Gr\xC3\xBC\xC3\x9F" "e", "utf8.inf"), record("L\x94schen", "files.inf"),
                                record("\x81" "ber", "cp850.inf")}));
  const std::string strLoeschen = line("L\x94schen", "files.inf");
  const std::string strGruesse = line("Gr\xC3\xBC\xC3\x9F" "e", "utf8.inf");
  // Records are printed with their stored bytes even in this locale; only --encoding converts
  // fields. A suggestion follows the way the keyword came in: for a typed argument it is written
  // in UTF-8, for a line of standard input it shows the stored byte 0x94.
  const OnIndex aCases[] = {
      {{"get", "L\xC3\xB6schen"}, "", strLoeschen, "", 0},
      {{"get", "--prefix", "\xC3\xBC"}, "", line("\x81" "ber", "cp850.inf"), "", 0},
      {{"get", "Gr\xC3\xBC\xC3\x9F" "e"}, "", strGruesse, "", 0},
      {{"search", "L\xC3\x96SCHEN"}, "", strLoeschen, "", 0},
      {{"search", "Gr\xC3\xBC\xC3\x9F" "e"}, "", strGruesse, "", 0},
      {{"get", "L\xC3\xB6sche"}, "", "", "KorvelIndex: did you mean 'L\xC3\xB6schen'?\n", 1},
      {{"get", "-"}, "L\xC3\xB6schen\n", "", "KorvelIndex: standard input, line 1: 'L\xC3\xB6schen' not found; did you mean 'L\x94schen'?\n", 1},
      {{"get", "-"}, "L\x94schen\n", strLoeschen, "", 0},
  };
  expectOnIndex(aCases);
}

// get reads only what it looks up, so a damaged record elsewhere does not
// stop it, and a lookup may miss what the damage hides; check, dump and
// stats read the whole file first.
TEST_F(KorvelIndexCommand, GetReadsOnlyWhatItLooksUp) {
  std::string strDamaged = kIndex;
  // The first "Print" in the file is the keyword of the last record, number 7 counted from 0, so
  // adding 5 lands on the byte right behind the keyword.
  const std::size_t ulPrint = strDamaged.find("Print");
  // One byte replaces another, so the file length, the count and the offsets all stay right. Only
  // the content of the record is at fault, which is what a reader that checks just the count and
  // offsets would not see.
  strDamaged[ulPrint + 5] = '\t';  // "Print\tprint.inf ..." now holds four blanks and a tab
  writeFile(strPath, strDamaged);
  const std::string strFault = "KorvelIndex: " + strPath + ": record 7, byte " + std::to_string(ulPrint + 5) +
                               ": byte 0x09 in a field; fields hold no tab, line feed, vertical tab, form feed or "
                               "carriage return\n";
  expectCommand(runCommand({"get", "Copy", strPath}), 0,
                line("Copy", "editor.inf", "EditCopy") + line("Copy", "files.inf", "FileCopy"), "");
  // With the separator gone the keyword no longer ends after "Print", so the exact lookup finds
  // nothing and reports no fault. The prefix lookup in the next line does match the record, has to
  // print it, and so meets the bad byte.
  expectCommand(runCommand({"get", "Print", strPath}), 1, "", "");
  expectCommand(runCommand({"get", "--prefix", "Pr", strPath}), 2, "", strFault);
  // The same fault gives 1 from check, whose answer it is, but 2 from dump and stats, which could
  // not do their work.
  expectCommand(runCommand({"check", strPath}), 1, "", strFault);
  expectCommand(runCommand({"dump", strPath}), 2, "", strFault);
  expectCommand(runCommand({"stats", strPath}), 2, "", strFault);
}

TEST_F(KorvelIndexCommand, FileDefaultsToIndexInCurrentDirectory) {
  // An ASSERT follows, because if the folder were not entered, get would look for kz.ndx in
  // whatever folder the tests were started from.
  const WorkingDirectory inDir(dir.path());
  ASSERT_TRUE(inDir.entered());
  expectCommand(runCommand({"get", "Print"}), 0, line("Print", "print.inf", "PrintDocument", "Printer", "Setup"), "");
}

TEST_F(KorvelIndexCommand, DumpPrintsEveryRecordInFileOrder) {
  expectCommand(runCommand({"dump", strPath}), 0, kDump, "");
}

TEST_F(KorvelIndexCommand, CheckIsSilentForAValidFile) {
  expectCommand(runCommand({"check", strPath}), 0, "", "");
}

TEST_F(KorvelIndexCommand, StatsAreAligned) {
  // The figures follow from kIndex: the count, eight offsets and the end offset take 4 + 32 + 4 =
  // 40 bytes, the records 223, which makes 263. The mean is 223 / 8 = 27.875, printed as 27.9. The
  // shortest record is "-v", with five bytes beyond its two letters. The empty book of "-v" is not
  // counted among the three books.
  expectCommand(runCommand({"stats", strPath}), 0,
                "records                          8\n"
                "distinct keywords                6\n"
                "keywords held more than once     2\n"
                "distinct books                   3\n"
                "file size                      263 bytes\n"
                "shortest record                  7 bytes\n"
                "longest record                  44 bytes\n"
                "mean record                   27.9 bytes\n",
                "");
  // An index without records is valid: the count and the end offset alone make 8 bytes. Shortest,
  // longest and mean have no value then and are shown as "-", so nothing is divided by zero, and
  // the columns move in to fit the shorter numbers.
  writeFile(strPath, indexFile({}));
  expectCommand(runCommand({"stats", strPath}), 0,
                "records                       0\n"
                "distinct keywords             0\n"
                "keywords held more than once  0\n"
                "distinct books                0\n"
                "file size                     8 bytes\n"
                "shortest record               -\n"
                "longest record                -\n"
                "mean record                   -\n",
                "");
}

TEST_F(KorvelIndexCommand, FileErrorsExitWithTwo) {
  const std::string strMissing = dir.file("missing.ndx");
  const std::string strDamaged = dir.file("damaged.ndx");
  // Cutting off the last byte leaves the stored end offset at 263 while the file has 262 bytes.
  // The message names byte 36, where the end offset stands behind the count (4 bytes) and the
  // eight offsets (32 bytes).
  writeFile(strDamaged, kIndex.substr(0, kIndex.size() - 1));
  // Opening a FIFO would wait for a writer, for ever.
  const std::string strFifo = dir.file("fifo");
  // An ASSERT, since without the FIFO the cases below would fail with a message about a missing
  // file and hide the real cause.
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  const std::string strCantOpen = "KorvelIndex: " + strMissing + ": cannot open: No such file or directory\n";
  const std::string strInvalid =
      "KorvelIndex: " + strDamaged + ": byte 36: end offset 263, but the file is 262 bytes long\n";
  // Unlike a damaged record, a wrong end offset stops get as well, even with an empty prefix: the
  // count and offsets are checked when the file is opened.
  const struct {
    std::vector<std::string> vecArgs;
    std::string strErr;
  } aCases[] = {
      {{"get", "Open", strMissing}, strCantOpen},      {{"get", "Open", strDamaged}, strInvalid},
      {{"get", "--prefix", "", strDamaged}, strInvalid}, {{"dump", strDamaged}, strInvalid},
      {{"stats", strDamaged}, strInvalid},            {{"check", strMissing}, strCantOpen},
      {{"dump", dir.path().string()}, "KorvelIndex: " + dir.path().string() + ": is a directory\n"},
      {{"check", strFifo}, "KorvelIndex: " + strFifo + ": is not a regular file\n"},
      {{"get", "Open", strFifo}, "KorvelIndex: " + strFifo + ": is not a regular file\n"},
  };
  for (const auto& failing : aCases) {
    SCOPED_TRACE(testing::PrintToString(failing.vecArgs));
    expectCommand(runCommand(failing.vecArgs), 2, "", failing.strErr);
  }
}

// A source file handed over in place of kz.ndx is named as what it looks
// like; a file that does not begin as text, as a damaged index, is not.
TEST_F(KorvelIndexCommand, ASourceFileIsToldFromADamagedIndex) {
  const std::string strSource = dir.file("guide.ndx");
  const std::string strShort = dir.file("short.ndx");
  const std::string strEmpty = dir.file("empty.ndx");
  writeFile(strSource, "(Open, show guide.inf OpenFile)\n");
  writeFile(strShort, "(a)");
  writeFile(strEmpty, "");
  // The hint is a line of its own after the message about the file, so the expected text is the
  // fault followed by this. It names the file again.
  const auto looksLikeSource = [](const std::string& strFile) {
    return "KorvelIndex: " + strFile +
           " looks like an index source file, which 'KorvelIndex lint' checks; KorvelPrepare makes kz.ndx from such "
           "files\n";
  };
  // The first four characters, "(Ope", read as a little-endian number are 0x65704F28, which is
  // 1701859112. Count, offsets and end offset would need 4 * (1701859112 + 2) = 6807436456 bytes,
  // more than 32 bits can hold, so the sum has to be done in a wider type for this message to be
  // right.
  const std::string strSourceCount = "KorvelIndex: " + strSource +
                                     ": byte 0: record count 1701859112 needs 6807436456 bytes of count and offsets, "
                                     "but the file is 32 bytes long\n" +
                                     looksLikeSource(strSource);
  // Three bytes, "(a)", are enough for the hint although they are too few for a count. The empty
  // file gets the size message alone, as it has no text to judge by.
  const struct {
    std::vector<std::string> vecArgs;
    std::string strErr;
    int iStatus;
  } aCases[] = {
      {{"check", strSource}, strSourceCount, 1},
      {{"get", "Open", strSource}, strSourceCount, 2},
      {{"check", strShort},
       "KorvelIndex: " + strShort +
           ": byte 0: the file is 3 bytes long, too short for the record count and the end offset (8 bytes)\n" +
           looksLikeSource(strShort),
       1},
      {{"check", strEmpty},
       "KorvelIndex: " + strEmpty +
           ": byte 0: the file is 0 bytes long, too short for the record count and the end offset (8 bytes)\n",
       1},
  };
  for (const auto& run : aCases) {
    SCOPED_TRACE(testing::PrintToString(run.vecArgs));
    expectCommand(runCommand(run.vecArgs), run.iStatus, "", run.strErr);
  }
}

// Command lines as users type them, options before, among and after the
// operands, each to its exact output and exit status.
TEST_F(KorvelIndexCommand, CommandLinesGiveExactOutputAndStatus) {
  // The help text comes from the command itself, is checked here for its usage and two passages,
  // and then serves as the expected output of the cases that ask for help.
  const std::string strHelp = runCommand({"--help"}).strOut;
  ASSERT_TRUE(strHelp.starts_with(kUsage + "\n")) << strHelp;
  ASSERT_NE(strHelp.find("Exit status"), std::string::npos);
  ASSERT_NE(strHelp.find("get checks only the records it reads; dump, check and stats check the\n"
                         "whole file first.\n"),
            std::string::npos);
  const std::string strLoeschen = line("L\xC3\xB6schen", "files.inf", "FileDelete");
  const std::string strOpen = line("Open", "editor.inf", "OpenFile") + line("Open", "files.inf", "FolderOpen");
  // FILE is written out in each case, unlike in expectOnIndex, because options after it are part
  // of what is tested. Help wins over other faults: "-hv" prints it although "-v" alone is
  // unknown. After "--" even "--prefix" is a keyword, which is not found and gives 1. An encoding
  // is accepted by check too, and its name may be in either case.
  const struct {
    std::vector<std::string> vecArgs;
    std::string strOut;
    int iStatus;
    std::string strProblem;  // with the usage on standard error
  } aCases[] = {
      {{"-h"}, strHelp, 0, ""},
      {{"get", "Open", strPath, "--help"}, strHelp, 0, ""},
      {{"--version"}, "KorvelIndex " KORVEL_VERSION "\n", 0, ""},
      {{"--encoding=cp850", "get", "L\xC3\xB6schen", strPath}, strLoeschen, 0, ""},
      {{"--encoding", "cp850", "get", "L\xC3\xB6schen", strPath}, strLoeschen, 0, ""},
      {{"get", "L\xC3\xB6schen", "--encoding=CP850", strPath}, strLoeschen, 0, ""},
      {{"get", "--encoding", "Cp850", "--prefix", "L\xC3\xB6", strPath}, strLoeschen, 0, ""},
      {{"get", "Open", strPath, "--prefix"}, strOpen + line("OpenFile", "editor.inf", "OpenDialog"), 0, ""},
      {{"get", "--", "-v", strPath}, line("-v"), 0, ""},
      {{"get", "--prefix", "--", "-v", strPath}, line("-v"), 0, ""},
      {{"get", "--", "--prefix", strPath}, "", 1, ""},
      {{}, "", 2, "no command given"},
      {{"frobnicate"}, "", 2, "unknown command 'frobnicate'"},
      {{"get"}, "", 2, "get needs a KEYWORD"},
      {{"get", "--prefix"}, "", 2, "get needs a KEYWORD"},
      {{"get", "Open", strPath, "extra"}, "", 2, "too many arguments for get"},
      {{"dump", strPath, strPath}, "", 2, "too many arguments for dump"},
      {{"check", strPath, strPath}, "", 2, "too many arguments for check"},
      {{"get", "-v", strPath}, "", 2, "unknown option '-v'"},
      {{"get", "-hv", strPath}, strHelp, 0, ""},
      {{"get", "--verbose", strPath}, "", 2, "unknown option '--verbose'"},
      {{"dump", "--prefix", strPath}, "", 2, "--prefix belongs to get, not to dump"},
      {{"get", "-w", "Open", strPath}, "", 2, "-w belongs to lint, not to get"},
      {{"--quiet-warnings", "stats", strPath}, "", 2, "--quiet-warnings belongs to lint, not to stats"},
      {{"check", "--werror", strPath}, "", 2, "--werror belongs to lint, not to check"},
      {{"--encoding=cp850", "check", strPath}, "", 0, ""},
      {{"get", "--prefix=Op", strPath}, "", 2, "option '--prefix' takes no value"},
      {{"--encoding=utf8", "get", "Open", strPath}, "", 2, "unknown encoding 'utf8'; cp850 is the one known"},
      {{"--encoding", "cp-850", "get", "Open", strPath}, "", 2, "unknown encoding 'cp-850'; cp850 is the one known"},
      {{"get", "Open", strPath, "--encoding"}, "", 2, "option '--encoding' needs a value"},
      // The option's value is the next word, whatever it looks like.
      {{"--encoding", "get", "Open", strPath}, "", 2, "unknown encoding 'get'; cp850 is the one known"},
  };
  for (const auto& call : aCases) {
    SCOPED_TRACE(printable(testing::PrintToString(call.vecArgs)));
    // An empty strProblem means that standard error must be empty, whatever the status. That
    // includes the 1 of a keyword not found, for which nothing is suggested here.
    expectCommand(runCommand(call.vecArgs), call.iStatus, call.strOut,
                  call.strProblem.empty() ? "" : usageError(call.strProblem));
  }
}

TEST_F(KorvelIndexCommand, OutputThatCannotBeWrittenIsAnError) {
  const char* apszArgs[] = {"KorvelIndex", "dump", strPath.c_str()};
  // A stream without a buffer is in a bad state from the start, so each write to it fails. The
  // command is called directly instead of through runCommand so that this stream can be handed in.
  std::ostream ostrBroken(nullptr);
  std::ostringstream ostrErr;
  EXPECT_EQ(korvelIndex(3, apszArgs, std::cin, ostrBroken, ostrErr), 2);
  EXPECT_EQ(ostrErr.str(), "KorvelIndex: cannot write the output\n");
}

// ---------------------------------------------------------------------------
// Round trip: index source files -> KorvelPrepare -> reader and command
// ---------------------------------------------------------------------------

using Fields = std::array<std::string, 5>;

// Keeps the text next to the records it must lead to, so the expected index is worked out without
// parsing the text again.
struct SourceFile {
  std::string strName;
  std::string strText;
  std::vector<Fields> vecItems;  // in reading order
};

// An index source file of valid lines only, in every separator style the
// syntax allows. Keywords are short words over a few bytes, ASCII and code
// page 850, so that many are equal and many are prefixes of others; now and
// then an item is "( )", whose fields are all empty.
SourceFile generateFile(std::mt19937& rng, std::string strName, unsigned ulItems) {
  // Gives a number from 0 to ulBound - 1, so the bound must not be 0. The remainder is taken by
  // hand because the standard distributions may turn the same generator output into different
  // numbers in different libraries.
  const auto below = [&rng](std::size_t ulBound) { return static_cast<unsigned>(rng() % ulBound); };
  // The three bytes above 0x7F sort behind '~' only when bytes are compared as unsigned, so a
  // signed comparison in the tool or the reader would show up. None of these bytes is a separator
  // or a parenthesis, so a keyword stays one word.
  const std::string strKeyBytes = "abAB~0\x84\x81\xE1";
  // The last two entries hold several separator characters in a row. They must count as one
  // separator; otherwise an empty word would slip in and push the book and index words into the
  // wrong fields.
  const std::array<std::string_view, 6> aSeparators = {", ", ",", " ", "\t", " ,\t", ",,"};
  const auto separator = [&] { return std::string(aSeparators[below(aSeparators.size())]); };

  SourceFile file{std::move(strName), "Keyword index\n", {}};
  std::string& strText = file.strText;
  while (file.vecItems.size() < ulItems) {
    strText += below(4) == 0 ? "  " : "";
    // One to three items share a line, but never more than are still wanted, so the file ends with
    // exactly ulItems items.
    const std::size_t ulOnLine = std::min<std::size_t>(1 + below(3), ulItems - file.vecItems.size());
    for (std::size_t i = 0; i < ulOnLine; ++i) {
      Fields item;
      // About one item in fifty. It is still pushed to vecItems with its five empty fields, so it
      // must come out as a record that sorts before all others and is printed as four tabs and a
      // line feed.
      if (below(50) == 0) {
        strText += "( )";
      } else {
        // One to four bytes. The absent keyword looked up at the end of the round trip relies on
        // this upper limit.
        for (unsigned ulLength = 1 + below(4); ulLength > 0; --ulLength) {
          item[0] += strKeyBytes[below(strKeyBytes.size())];
        }
        item[1].append("book").append(std::to_string(below(7))).append(".inf");
        strText += "(" + item[0] + separator() + "show" + separator() + item[1];
        // From 0 to 3 words, which fill item[2] to item[4]; fields without a word stay empty.
        const unsigned ulIndexWords = below(4);
        for (unsigned w = 0; w < ulIndexWords; ++w) {
          item[2 + w].append("w").append(std::to_string(below(1000)));
          strText += separator() + item[2 + w];
        }
        // The keyword, "show", the book and three index words make six words, and what follows
        // them must be ignored. The extra text is written only when all three index words are
        // there, since otherwise its words would be taken for index words. It is not added to the
        // item.
        strText += ulIndexWords == 3 && below(4) == 0 ? " beyond the sixth)" : ")";
      }
      strText += below(2) == 0 ? " " : "";
      file.vecItems.push_back(item);
    }
    strText += below(3) == 0 ? "\r\n" : "\n";
    // Nothing is added to vecItems here: parentheses that follow other text on a line must make no
    // item, and neither must the empty line.
    strText += below(10) == 0 ? "comment (x y z)\n\n" : "";
  }
  return file;
}

std::string lineOf(const Fields& item) { return line(item[0], item[1], item[2], item[3], item[4]); }

struct RoundTripCase {
  unsigned ulSeed;
  unsigned ulItemsPerFile;
  unsigned ulFiles;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& params) {
  return os << "seed " << params.ulSeed << ", " << params.ulFiles << " files of " << params.ulItemsPerFile << " items";
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Builds the expected order with the standard library and holds the tool's index against it in
// three ways: the whole dump, the reader's ranges for many keys, and a few commands. It needs at
// least one file and one item, because it takes the first file and the middle record.
TEST_P(RoundTrip, ReaderAndCommandGiveTheItemsInStableKeywordOrder) {
  const RoundTripCase& params = GetParam();
  std::mt19937 rng(params.ulSeed);
  ToolDir dir;
  std::vector<SourceFile> vecFiles;
  std::vector<std::string> vecArgs;
  for (unsigned f = 0; f < params.ulFiles; ++f) {
    // One generator runs on through all files, so the files of a case differ from each other
    // although the case has a single seed.
    vecFiles.push_back(generateFile(rng, "part" + std::to_string(f) + ".ndx", params.ulItemsPerFile));
    writeFile(dir / vecFiles.back().strName, vecFiles.back().strText);
    vecArgs.push_back(vecFiles.back().strName);
  }
  // The first file once more: its items then occur twice, far apart in reading order.
  vecArgs.push_back(vecFiles.front().strName);
  std::vector<Fields> vecItems;
  for (const std::string& strName : vecArgs) {
    // Always finds a file, as vecArgs holds only names taken from vecFiles. Looking up by argument
    // puts the items in the order in which the tool reads them, with those of the first file added
    // again at the end.
    const auto itFile = std::find_if(vecFiles.begin(), vecFiles.end(),
                                     [&](const SourceFile& file) { return file.strName == strName; });
    vecItems.insert(vecItems.end(), itFile->vecItems.begin(), itFile->vecItems.end());
  }

  const RunResult run = runTool(dir, vecArgs);
  expectExit(run, 0);
  ASSERT_EQ(run.strOut.find("Fehlerhafte Zeilen"), std::string::npos) << "every generated line is valid";

  std::vector<Fields> vecSorted = vecItems;
  // Stable, because records with equal keywords must keep their reading order, and compared by
  // keyword only, so that a tool that also sorted by book would fail. Comparing string_views
  // treats chars as unsigned, which puts 0x81 behind '~'.
  std::stable_sort(vecSorted.begin(), vecSorted.end(),
                   [](const Fields& a, const Fields& b) { return std::string_view(a[0]) < std::string_view(b[0]); });
  std::string strDump;
  for (const Fields& item : vecSorted) {
    strDump += lineOf(item);
  }
  const std::string strIndex = (dir / "kz.ndx").string();
  const CommandResult dump = runCommand({"dump", strIndex});
  EXPECT_EQ(dump.iStatus, 0);
  EXPECT_TRUE(sameBytes(dump.strOut, strDump));

  const KorvelIndexFile file = KorvelIndexFile::openFile(strIndex);
  // An ASSERT, since the ranges compared below are positions in vecSorted and mean nothing if the
  // counts differ.
  ASSERT_EQ(file.count(), vecSorted.size());
  // Lookups of every keyword held, of every prefix of one, and of absent
  // keywords, against the standard algorithms on the sorted items.
  std::vector<std::string_view> vecKeywords;
  std::set<std::string> setKeys;
  for (const Fields& item : vecSorted) {
    // These are views into the strings of vecSorted, which must therefore not be changed or
    // reordered from here on.
    vecKeywords.push_back(item[0]);
    // For the keyword "ab" the keys are "", "a", "ab" and, from the line after the loop, "ab~".
    // The last is often absent, but may be held too, as '~' is one of the key bytes; the set drops
    // keys met twice.
    for (std::size_t ulLength = 0; ulLength <= item[0].size(); ++ulLength) {
      setKeys.insert(item[0].substr(0, ulLength));
    }
    setKeys.insert(item[0] + "~");
  }
  const auto indexOf = [&](std::vector<std::string_view>::const_iterator it) {
    return static_cast<std::uint32_t>(it - vecKeywords.cbegin());
  };
  for (const std::string& strKey : setKeys) {
    // For an absent key both ends are the place where it would be inserted. The reader must return
    // that same empty range, not just some empty range.
    const auto [itFirst, itEnd] = std::equal_range(vecKeywords.cbegin(), vecKeywords.cend(), std::string_view(strKey));
    // Keywords that begin with the key stand together and start where the key itself would stand,
    // because a string sorts before its extensions. From itFirst on the test is therefore true and
    // then false, as partition_point requires. For the empty key the range is the whole index.
    const auto itPrefixEnd = std::partition_point(
        itFirst, vecKeywords.cend(), [&](std::string_view istrKeyword) { return istrKeyword.starts_with(strKey); });
    const RecordRange found = file.find(strKey);
    const RecordRange foundPrefixed = file.findPrefix(strKey);
    // ASSERT ends the test at the first wrong key instead of reporting thousands; the key is
    // printed with it.
    ASSERT_EQ(std::pair(found.ulFirst, found.ulEnd), std::pair(indexOf(itFirst), indexOf(itEnd))) << printable(strKey);
    ASSERT_EQ(std::pair(foundPrefixed.ulFirst, foundPrefixed.ulEnd), std::pair(indexOf(itFirst), indexOf(itPrefixEnd)))
        << printable(strKey);
  }

  const std::string& strKey = vecSorted[vecSorted.size() / 2][0];
  std::string strMatches;
  // Collects the matches by going through all the records instead of using the ranges above, so
  // the command's output is checked independently of the reader.
  for (const Fields& item : vecSorted) {
    strMatches += item[0] == strKey ? lineOf(item) : "";
  }
  expectCommand(runCommand({"get", "--", strKey, strIndex}), 0, strMatches, "");
  // Five more bytes make the key longer than the four a generated keyword can have, so it is
  // surely absent. Standard error must stay empty, so nothing may be suggested for it either.
  expectCommand(runCommand({"get", "--", strKey + "~~~~~", strIndex}), 1, "", "");
  expectCommand(runCommand({"check", strIndex}), 0, "", "");
}

// As the first file is read twice, the cases index 3 * 150 = 450, 4 * 1500 = 6000 and 5 * 10000 =
// 50000 items.
INSTANTIATE_TEST_SUITE_P(KorvelIndex, RoundTrip,
                         testing::Values(RoundTripCase{1, 150, 2}, RoundTripCase{2, 1500, 3},
                                         RoundTripCase{3, 10000, 4}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           // GoogleTest wants names that are unique and made of letters and
                           // digits, so the numbers are joined with words: the first case is
                           // "Seed1Files2". Two cases with the same seed and number of files would
                           // clash.
                           return "Seed" + std::to_string(info.param.ulSeed) + "Files" +
                                  std::to_string(info.param.ulFiles);
                         });

}  // namespace
