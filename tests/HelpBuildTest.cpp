// The commands that the README gives help authors for their builds, run by
// bash as they stand there: the build log without progress lines, and the
// index of a single source file. The manual page gives the same build log
// command. And the help builds that start from the documentation installed
// on this machine, imported.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ToolRun.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kBuildLogMarker = "The build log command";
const std::string kSingleFileMarker = "The single file command";

std::string readLines(const char* pszPath, std::string_view istrMarker, std::string_view istrBegin,
                      std::string_view istrEnd) {
  std::ifstream ifs(pszPath);
  EXPECT_TRUE(ifs.good()) << "cannot read " << pszPath;
  std::string strLines;
  bool fMarked = false;
  bool fInside = false;
  for (std::string strLine; std::getline(ifs, strLine);) {
    if (!fMarked) {
      fMarked = strLine.find(istrMarker) != std::string::npos;
    } else if (!fInside) {
      fInside = strLine.starts_with(istrBegin);
    } else if (strLine.starts_with(istrEnd)) {
      break;
    } else {
      strLines.append(strLine) += '\n';
    }
  }
  EXPECT_FALSE(strLines.empty()) << "no block after \"" << istrMarker << "\" in " << pszPath;
  return strLines;
}

// The lines of the fenced block that follows the README line holding the
// marker.
std::string readmeBlock(std::string_view istrMarker) { return readLines(KORVEL_README, istrMarker, "```", "```"); }

// The lines of the example that follows the manual page's comment holding the
// marker, as the page shows them.
std::string manExample(std::string_view istrMarker) {
  std::string strRoff = readLines(KORVEL_PREPARE_MAN, istrMarker, ".nf", ".fi");
  std::string strShown;
  for (std::size_t i = 0; i < strRoff.size(); ++i) {
    if (strRoff[i] == '\\' && i + 1 < strRoff.size() && (strRoff[i + 1] == '-' || strRoff[i + 1] == 'e')) {
      strShown += strRoff[++i] == '-' ? '-' : '\\';
    } else {
      strShown += strRoff[i];
    }
  }
  return strShown;
}

// Runs the commands in bash in the tool's folder, with the built tools first
// on the PATH and the C locale unless options name another, so that "*.ndx"
// sorts by bytes.
RunResult runInBash(const ToolDir& dir, const std::string& strCommands, RunOptions options = {}) {
  const std::string strPath = fs::path(KORVEL_PREPARE_BIN).parent_path().string() + ":" +
                              fs::path(KORVEL_INDEX_BIN).parent_path().string();
  options.strProgram = "/bin/bash";
  options.strLocale = options.strLocale.value_or("C");
  return runTool(dir, {"-c", "PATH='" + strPath + "':\"$PATH\"\n" + strCommands}, options);
}

const std::string kSources = "(Open, show editor.inf OpenFile)\n(Save, show editor.inf SaveFile)\n";
const std::string kLoggedReading = "Einlesen der Datei: \"editor.ndx\"\nEinlesen der Datei: \"files.ndx\"\n";

TEST(HelpBuild, ManualPageGivesTheReadmesBuildLogCommand) {
  EXPECT_EQ(manExample(kBuildLogMarker), readmeBlock(kBuildLogMarker));
}

// The log holds what was read and the phases, not a progress line; the old
// kz.ndx among "*.ndx" is neither linted nor read (as text, it would be a
// faulty line).
TEST(HelpBuild, BuildLogOfACleanRunHoldsNoProgress) {
  ToolDir dir;
  writeFile(dir / "editor.ndx", kSources);
  writeFile(dir / "files.ndx", "; file manager\n(Open, show files.inf FolderOpen)\n");
  writeFile(dir / "kz.ndx", "()\n");
  const RunResult result = runInBash(dir, readmeBlock(kBuildLogMarker));
  expectExit(result, 0);
  EXPECT_TRUE(sameBytes(result.strOut, kLoggedReading +
                                           "Einlesen der Datei: \"kz.ndx\"\n"
                                           "Index berechnen und anlegen\n"
                                           "Gefundene Items ausgeben\n"));
  EXPECT_EQ(result.strErr, "0 errors, 0 warnings in 3 files\n");
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"),
                        indexFile({record("Open", "editor.inf", "OpenFile"), record("Open", "files.inf", "FolderOpen"),
                                   record("Save", "editor.inf", "SaveFile")})));
}

// Progress counts of four, five and six digits, joined to the text before
// them without a blank from five digits on, all leave the log.
TEST(HelpBuild, BuildLogHoldsOnlyThePhasesAtAnyCount) {
  for (const int iItems : {9999, 10000, 100000}) {
    SCOPED_TRACE(iItems);
    ToolDir dir;
    writeFile(dir / "editor.ndx", kSources);
    std::string strItems;
    for (int i = 2; i < iItems; ++i) {
      strItems.append("(k").append(std::to_string(i)).append(" s files.inf)\n");
    }
    writeFile(dir / "files.ndx", strItems);
    const RunResult result = runInBash(dir, readmeBlock(kBuildLogMarker));
    expectExit(result, 0);
    EXPECT_TRUE(sameBytes(result.strOut, kLoggedReading +
                                             "Index berechnen und anlegen\n"
                                             "Gefundene Items ausgeben\n"));
    EXPECT_EQ(result.strErr, "0 errors, 0 warnings in 2 files\n");
  }
}

// A faulty line stops the build before KorvelPrepare would take it silently.
TEST(HelpBuild, BuildLogStopsAtAFaultyLine) {
  ToolDir dir;
  writeFile(dir / "editor.ndx", kSources);
  writeFile(dir / "print.ndx", "(Print, show print.inf PrintDocument\n");
  const RunResult result = runInBash(dir, readmeBlock(kBuildLogMarker));
  expectExit(result, 1);
  EXPECT_EQ(result.strOut, "print.ndx:1:1: error: \"(\" is never closed\n");
  EXPECT_EQ(result.strErr, "1 error, 0 warnings in 2 files\n");
  EXPECT_EQ(filesIn(dir), sortedNames({"editor.ndx", "print.ndx"}));
}

// A run that fails after its progress lines keeps its whole failure report
// in the log, and its status.
TEST(HelpBuild, BuildLogKeepsTheFailureReport) {
  ToolDir dir;
  writeFile(dir / "editor.ndx", kSources);
  // 512 KiB of kz.ndx under a file-size limit of 256 KiB.
  std::string strItems;
  for (char ch = 'a'; ch < 'e'; ++ch) {
    strItems.append("(").append(std::size_t{128} << 10, ch).append(" x files.inf)\n");
  }
  writeFile(dir / "files.ndx", strItems);
  RunOptions options;
  options.ulFileSize = std::uint64_t{256} << 10;
  const RunResult result = runInBash(dir, readmeBlock(kBuildLogMarker), options);
  expectExit(result, 255);
  EXPECT_TRUE(sameBytes(result.strOut, kLoggedReading +
                                           "Index berechnen und anlegen\n"
                                           "Gefundene Items ausgeben\n" +
                                           cantWriteOutputReport()));
  EXPECT_EQ(result.strErr, "0 errors, 0 warnings in 2 files\n" + causeLine("kz.ndx", EFBIG));
  EXPECT_EQ(filesIn(dir), sortedNames({"editor.ndx", "files.ndx"}));
}

// One source file and /dev/null, which reads as an empty one.
TEST(HelpBuild, SingleSourceFileWithDevNull) {
  ToolDir dir;
  writeFile(dir / "guide.ndx", kSources);
  const RunResult result = runInBash(dir, readmeBlock(kSingleFileMarker));
  expectRun(result, 0, consoleOf({{"guide.ndx", 2}, {"/dev/null", 0}}, {}));
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("Open", "editor.inf", "OpenFile"),
                                                             record("Save", "editor.inf", "SaveFile")})));
}

// Documentation that Debian installs, imported: its index builds without a
// faulty line and finds names known to be there.
struct InstalledDocumentation {
  std::string strFormat;
  std::vector<std::string> vecFiles;
  std::string strPackage;  // which installs them
  std::vector<std::string> vecNames;
};

std::ostream& operator<<(std::ostream& os, const InstalledDocumentation& documentation) {
  return os << documentation.strFormat << " of " << documentation.strPackage;
}

class ImportedDocumentation : public testing::TestWithParam<InstalledDocumentation> {};

TEST_P(ImportedDocumentation, BuildsWithoutFaultyLinesAndFindsKnownNames) {
  const InstalledDocumentation& documentation = GetParam();
  ToolDir dir;
  std::vector<std::string> vecFiles = documentation.vecFiles;
  for (const std::string& strFile : vecFiles) {
    if (!fs::exists(strFile)) {
      GTEST_SKIP() << strFile << " is absent: it comes with the Debian package " << documentation.strPackage;
    }
  }
  RunOptions options;
  if (documentation.strFormat == "ctags") {
    // The tags of the C headers, made here by Universal Ctags.
    options.strProgram = vecFiles.front();
    const RunResult ctags = runTool(dir, {"-f", "tags", "-R", "/usr/include"}, options);
    ASSERT_EQ(ctags.iStatus, 0) << ctags.strErr;
    vecFiles = {"tags"};
  }
  options.strProgram = KORVEL_INDEX_BIN;
  std::vector<std::string> vecImport{"import", documentation.strFormat, "-o", "source.ndx"};
  vecImport.insert(vecImport.end(), vecFiles.begin(), vecFiles.end());
  const RunResult imported = runTool(dir, vecImport, options);
  // Names that no keyword can hold are told and left out.
  EXPECT_LE(imported.iStatus, 1) << imported.strErr;
  EXPECT_EQ(imported.strOut, "");
  const RunResult linted = runTool(dir, {"lint", "-w", "source.ndx"}, options);
  EXPECT_EQ(linted.iStatus, 0) << linted.strOut;
  const RunResult prepared = runTool(dir, {"source.ndx", "/dev/null"});
  expectExit(prepared, 0);
  EXPECT_EQ(prepared.strOut.find("Fehlerhafte Zeilen"), std::string::npos);
  for (const std::string& strName : documentation.vecNames) {
    SCOPED_TRACE(strName);
    const RunResult found = runTool(dir, {"get", strName}, options);
    EXPECT_EQ(found.iStatus, 0);
    std::istringstream instrRecords(found.strOut);
    for (std::string strRecord; std::getline(instrRecords, strRecord);) {
      EXPECT_TRUE(strRecord.starts_with(strName + "\t")) << strRecord;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, ImportedDocumentation,
    testing::Values(
        InstalledDocumentation{"objects.inv",
                               {"/usr/share/doc/python3.11/html/objects.inv"},
                               "python3.11-doc",
                               {"os.getcwd", "json.dumps", "print"}},
        InstalledDocumentation{"devhelp",
                               {"/usr/share/doc/python3.11/html/python3.11.devhelp.gz"},
                               "python3.11-doc",
                               {"abs", "getcwd", "__abs__"}},
        InstalledDocumentation{"devhelp",
                               {"/usr/share/doc/libxslt1-dev/gtk-doc/html/libxslt/libxslt.devhelp2",
                                "/usr/share/doc/libxslt1-dev/gtk-doc/html/libexslt/libexslt.devhelp2"},
                               "libxslt1-dev",
                               {"xsltApplyStylesheet", "xsltParseStylesheetFile", "exsltRegisterAll"}},
        InstalledDocumentation{"ctags", {"/usr/bin/ctags"}, "universal-ctags", {"EOF", "BUFSIZ", "FILE"}}));

// The built tools end to end: search in a UTF-8 terminal's locale finds the
// code page 850 keyword typed in UTF-8, and get that finds nothing names it.
TEST(HelpBuild, SearchFindsWhatAReaderTypes) {
  ToolDir dir;
  writeFile(dir / "guide.ndx", "(L\x94schen, show guide.inf FileDelete)\n(Stra\xE1" "e show map.inf)\n");
  const std::string strCommands =
      "KorvelPrepare guide.ndx /dev/null > /dev/null &&\n"
      "KorvelIndex search loschen; echo \"status $?\"\n"
      "KorvelIndex search 'STRA\xC3\x9F' kz.ndx; echo \"status $?\"\n"
      "KorvelIndex get L\xC3\xB6schen; echo \"status $?\"\n"
      "KorvelIndex get L\xC3\xB6sche 2>&1; echo \"status $?\"\n"
      "KorvelIndex search zzzzqq; echo \"status $?\"\n";
  RunOptions options;
  options.strLocale = "C.UTF-8";
  const RunResult result = runInBash(dir, strCommands, options);
  EXPECT_EQ(result.strOut,
            "L\x94schen\tguide.inf\tFileDelete\t\t\nstatus 0\n"
            "Stra\xE1" "e\tmap.inf\t\t\t\nstatus 0\n"
            "L\x94schen\tguide.inf\tFileDelete\t\t\nstatus 0\n"
            "KorvelIndex: did you mean 'L\xC3\xB6schen'?\nstatus 1\n"
            "status 1\n");
  EXPECT_EQ(result.strErr, "");
  EXPECT_EQ(result.iStatus, 0);
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("L\x94schen", "guide.inf", "FileDelete"),
                                                             record("Stra\xE1" "e", "map.inf")})));
}

}  // namespace
