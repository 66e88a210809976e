// KorvelIndex import: the exact source it writes from a small file of each
// format, with the reports of what it leaves out or changes, each at its
// place, and files that are not of their format.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ByteCompare.hpp"
#include "CommandRun.hpp"
#include "TestFiles.hpp"
#include "ToolRun.hpp"

namespace {

// The bytes compressed by zlib, with a zlib header or a gzip one.
std::string deflated(const std::string& strData, bool fGzip) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + (fGzip ? 16 : 0), 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string strOut(deflateBound(&stream, static_cast<uLong>(strData.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strData.data()));
  stream.avail_in = static_cast<uInt>(strData.size());
  stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
  stream.avail_out = static_cast<uInt>(strOut.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  strOut.resize(stream.total_out);
  deflateEnd(&stream);
  return strOut;
}

const std::string kInventoryHeader =
    "# Sphinx inventory version 2\n# Project: Demo\n# Version: 1.0\n"
    "# The remainder of this file is compressed using zlib.\n";

std::string blankIn(std::string_view istrKeyword) {
  return "error: the keyword \"" + std::string(istrKeyword) + "\" holds a blank; left out";
}

std::string leftOut(std::string_view istrCode) {
  return "error: U+" + std::string(istrCode) + " has no byte in code page 850; left out";
}

// Each case is one file of a format; its reports are "LINE:COLUMN:
// severity: text", the file name in front of each added by the test.
struct ImportCase {
  std::string strFormat;
  std::string strInput;
  std::string strSource;
  std::vector<std::string> vecReports;
  int iStatus;
};

std::ostream& operator<<(std::ostream& os, const ImportCase& importCase) { return os << importCase.strFormat; }

class Import : public testing::TestWithParam<ImportCase> {};

TEST_P(Import, WritesOneItemAnEntryAndReportsWhatItLeavesOut) {
  TempDir dir;
  const std::string strInput = dir.file("in");
  writeFile(strInput, GetParam().strInput);
  std::string strReports;
  for (const std::string& strReport : GetParam().vecReports) {
    strReports += strInput + ":" + strReport + "\n";
  }
  const CommandResult result = runCommand({"import", GetParam().strFormat, strInput});
  EXPECT_TRUE(sameBytes(result.strOut, GetParam().strSource));
  EXPECT_EQ(result.strErr, strReports);
  EXPECT_EQ(result.iStatus, GetParam().iStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Import,
    testing::Values(
        // The keyword is the name, the book the URI's file, the anchor what
        // follows its "#" ("$" the name) or "-", the kind the role. A name
        // may hold blanks, which no keyword can.
        ImportCase{"objects.inv",
                   kInventoryHeader + deflated("os.getcwd py:function 1 library/os.html#$ -\n"
                                               "os py:module 0 library/os.html#module-$ -\n"
                                               "library/os std:doc -1 library/os.html os \xE2\x80\x94 Misc\n"
                                               "abstract base class std:term -1 glossary.html#term-abc -\n"
                                               "Stra\xC3\x9F"
                                               "e py:data 1 api.html#stra\xC3\x9F"
                                               "e -\n"
                                               "\xC5\x81\xC3\xB3"
                                               "d\xC5\xBA py:data 1 api.html#x -\n"
                                               "\xE2\x80\x9Cquoted\xE2\x80\x9D py:data 1 q.html -\n"
                                               "bad line\n",
                                               false),
                   "(os.getcwd, show library/os.html os.getcwd py:function)\n"
                   "(os, show library/os.html module-os py:module)\n"
                   "(library/os, show library/os.html - std:doc)\n"
                   "(Stra\xE1"
                   "e, show api.html stra\xE1"
                   "e py:data)\n"
                   "(\xA2"
                   "d, show api.html x py:data)\n"
                   "(\"quoted\", show q.html - py:data)\n",
                   {"8:1: " + blankIn("abstract base class"), "10:1: " + leftOut("0141"), "10:1: " + leftOut("017A"),
                    "11:1: warning: U+201C has no byte in code page 850; written as '\"'",
                    "11:1: warning: U+201D has no byte in code page 850; written as '\"'",
                    "12:1: error: not an inventory line; left out"},
                   1},
        // devhelp2: the name without its " ()", the link's file and anchor,
        // the type; chapters are no keywords.
        ImportCase{
            "devhelp",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<book xmlns=\"http://www.devhelp.net/book\" title=\"Demo\" name=\"demo\" link=\"index.html\">\n"
            "<chapters><sub name=\"Intro\" link=\"intro.html\"/></chapters>\n"
            "<functions>\n"
            "  <keyword type=\"function\" name=\"xsltApplyStylesheet ()\" "
            "link=\"libxslt-transform.html#xsltApplyStylesheet\"/>\n"
            "  <keyword type=\"macro\" name=\"CHECK_STOPPED\" link=\"libxslt-xsltInternals.html#CHECK_STOPPED\"/>\n"
            "  <keyword type=\"struct\" name=\"struct _xsltStylesheet\" link=\"x.html#y\"/>\n"
            "    <keyword type=\"function\" name=\"a()\" link=\"index.html\"/>\n"
            "</functions>\n</book>\n",
            "(xsltApplyStylesheet, show libxslt-transform.html xsltApplyStylesheet function)\n"
            "(CHECK_STOPPED, show libxslt-xsltInternals.html CHECK_STOPPED macro)\n"
            "(a, show index.html - function)\n",
            {"7:3: " + blankIn("struct _xsltStylesheet")},
            1},
        // The older .devhelp, gzip-compressed, in ISO 8859-1: a name of
        // only an aside is another sense of the name before.
        ImportCase{"devhelp",
                   deflated("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                            "<book title=\"Python\" name=\"Python\" link=\"index.html\">\n<functions>\n"
                            "  <function link=\"library/functions.html#abs\" name=\"abs() (built-in function)\"/>\n"
                            "  <function link=\"reference/datamodel.html#object.__abs__\" name=\"(object method)\"/>\n"
                            "  <function link=\"x.html#caf\xE9\" name=\"caf\xE9\"/>\n"
                            "</functions>\n</book>\n",
                            true),
                   "(abs, show library/functions.html abs function)\n"
                   "(abs, show reference/datamodel.html object.__abs__ function)\n"
                   "(caf\x82, show x.html caf\x82 function)\n",
                   {},
                   0},
        // ctags: the file is the book, the line (when the address or a field
        // gives it) the anchor, and the kind a letter or "kind:" field.
        ImportCase{"ctags",
                   "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
                   "EOF\t/usr/include/stdio.h\t/^#define EOF /;\"\td\n"
                   "FILE\tbits/types/FILE.h\t/^typedef struct _IO_FILE FILE;$/;\"\tt\ttyperef:struct:_IO_FILE\n"
                   "main\tsrc/main.c\t12;\"\tkind:function\r\n"
                   "tm_sec\ttime.h\t/^  int tm_sec;$/;\"\tm\tstruct:tm\tline:40\n"
                   "no tags here\n"
                   "bare\tb.c\t3\n",
                   "(EOF, show /usr/include/stdio.h - d)\n"
                   "(FILE, show bits/types/FILE.h - t)\n"
                   "(main, show src/main.c 12 function)\n"
                   "(tm_sec, show time.h 40 m)\n"
                   "(bare, show b.c 3 -)\n",
                   {"6:1: error: not a tags line; left out"},
                   1}));

// Several files make one source, in turn; -o writes it whole.
TEST(ImportCommand, FilesMakeOneSourceInTurn) {
  TempDir dir;
  writeFile(dir.file("a.tags"), "a\ta.c\t1\n");
  writeFile(dir.file("b.tags"), "b\tb.c\t2\n");
  const std::string strOut = dir.file("tags.ndx");
  const CommandResult result = runCommand({"import", "ctags", "-o", strOut, dir.file("a.tags"), dir.file("b.tags")});
  EXPECT_EQ(result.iStatus, 0);
  EXPECT_EQ(result.strOut, "");
  EXPECT_EQ(result.strErr, "");
  EXPECT_EQ(readFile(strOut), "(a, show a.c 1 -)\n(b, show b.c 2 -)\n");
}

// A file not of its format writes nothing and is an error.
TEST(ImportCommand, FilesNotOfTheirFormatAreErrors) {
  TempDir dir;
  const std::string strInput = dir.file("in");
  const std::string strOut = dir.file("out.ndx");
  const std::string strUsage = "Usage: KorvelIndex import objects.inv|devhelp|ctags [-o OUT] [--] FILE...\n";
  const struct {
    std::vector<std::string> vecArgs;
    std::string strInput;
    std::string strErr;
  } aCases[] = {
      {{"objects.inv"},
       "# Sphinx inventory version 1\n# Project: Demo\n# Version: 1.0\nos mod os.html\n",
       ":1:1: error: not a Sphinx inventory of version 2 (objects.inv)\n"},
      {{"objects.inv"},
       kInventoryHeader + "not compressed\n",
       ":5:1: error: the compressed data is damaged: incorrect header check\n"},
      {{"objects.inv"},
       kInventoryHeader + deflated("os py:module 0 os.html -\n", false).substr(0, 10),
       ":5:1: error: the compressed data is cut short\n"},
      {{"devhelp"}, "<book>\n  <functions>\n</book>\n", ":3:3: error: not a devhelp book: mismatched tag\n"},
      {{"devhelp"}, std::string("\x1F\x8B\x08\0", 4), ":1:1: error: the compressed data is cut short\n"},
  };
  for (const auto& run : aCases) {
    SCOPED_TRACE(printable(run.strInput));
    writeFile(strInput, run.strInput);
    std::vector<std::string> vecArgs{"import", run.vecArgs[0], strInput, "-o", strOut};
    const CommandResult result = runCommand(vecArgs);
    EXPECT_EQ(result.iStatus, 2);
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(result.strErr, strInput + run.strErr);
    EXPECT_FALSE(std::filesystem::exists(strOut));
  }
  writeFile(strInput, "no tags here\n");
  const struct {
    std::vector<std::string> vecArgs;
    std::string strErr;
  } aLines[] = {
      // Reports come in the order of the files.
      {{"import", "ctags", strInput, dir.file("missing")},
       strInput + ":1:1: error: not a tags line; left out\nKorvelIndex: " + dir.file("missing") +
           ": cannot read: No such file or directory\n"},
      {{"import", "ctags"}, "KorvelIndex: import: import needs a FORMAT and a FILE\n" + strUsage},
      {{"import", "doxygen", strInput},
       "KorvelIndex: import: unknown format 'doxygen'; objects.inv, devhelp and ctags are known\n" + strUsage},
  };
  for (const auto& run : aLines) {
    SCOPED_TRACE(testing::PrintToString(run.vecArgs));
    const CommandResult result = runCommand(run.vecArgs);
    EXPECT_EQ(result.iStatus, 2);
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(result.strErr, run.strErr);
  }
}

}  // namespace
