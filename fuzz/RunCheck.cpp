/*
 * Runs kzPrepare on one to three inputs cut from fuzzed bytes and compares what it leaves with an
 * outcome worked out here. checkRun lays the inputs out in an emptied folder beside an older
 * kz.ndx and runs the tool there. expectedRun then derives the console text, failure text and
 * index from the same argument list, and checkLint holds lintFiles against the faulty lines found
 * that way. A failed run must leave the old kz.ndx as it was; a complete one must give an index
 * that the reader accepts and that equals the expected bytes. The first difference is returned as
 * text, an empty string meaning none.
 */
#include "FuzzChecks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ByteCompare.hpp"
#include "FuzzSupport.hpp"
#include "CStringArray.hpp"
#include "KorvelIndexFile.hpp"
#include "KorvelLint.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "kzPrepare.hpp"

namespace {

namespace fs = std::filesystem;

// Both line feeds belong to the cut: "(a)\n--\n(b)" gives the contents "(a)", without a final line
// feed, and "(b)".
constexpr std::string_view kSeparator = "\n--\n";
// The number of names is also the largest number of files. One name holds a blank and a byte above
// 0x7F.
const char* const kNames[] = {"a.ndx", "b c\x81.ndx", "c.ndx"};

// One argument of the run. The bytes are a view into the fuzzer's input, which must outlive it.
// Only a content of exactly one byte, "?" or "/", makes a missing file or a directory; "?\n" is an
// ordinary file.
struct InputFile {
  std::string strName;
  std::string_view istrBytes;
  bool isMissing() const { return istrBytes == "?"; }
  bool isDirectory() const { return istrBytes == "/"; }
};

// Gives at least one file, even for empty data, which checkRun needs when it takes the front one.
std::vector<InputFile> filesOf(std::string_view data) {
  std::vector<InputFile> vecFiles;
  for (const char* pszName : kNames) {
    // The last name takes all that is left, so a third separator stays in its content.
    const std::size_t ulCut =
        vecFiles.size() + 1 < std::size(kNames) ? data.find(kSeparator) : std::string_view::npos;
    vecFiles.push_back({pszName, data.substr(0, ulCut)});
    if (ulCut == std::string_view::npos) {
      break;
    }
    data.remove_prefix(ulCut + kSeparator.size());
  }
  return vecFiles;
}

// What a run must give: the console text, before the failure report if the
// run ends with one, the report's text, and kz.ndx.
struct Expected {
  std::string strConsole;
  std::string strFailure;  // empty for a complete run
  std::string strIndex;
  std::vector<std::string> vecFaulty;  // the faulty-line entries, sorted
};

// The run by the rules, told as plainly as they are, with the tool's own
// parseItem for the items.
Expected expectedRun(const std::vector<InputFile>& vecArgs) {
  Expected expected;
  std::vector<FileRead> vecReads;
  std::vector<std::string> vecFaulty;
  std::vector<std::string> vecRecords;  // in reading order
  const auto readingsSoFar = [&vecReads] {
    std::string str;
    // Each reading also gets the number of items in the files before it: with 2 and then 3 items
    // the second starts from 2.
    std::uint64_t ullBefore = 0;
    for (const FileRead& read : vecReads) {
      str += readingOf(read.strName, ullBefore, read.ullItems);
      ullBefore += read.ullItems;
    }
    return str;
  };
  for (const InputFile& file : vecArgs) {
    if (file.isMissing()) {
      expected.strConsole = readingsSoFar();
      expected.strFailure = cantOpenInputText(file.strName);
      return expected;
    }
    if (file.isDirectory()) {
      // Unlike a missing file, a directory gets as far as a reading of its own, with no items,
      // before the failure; so it is added before the text is made.
      vecReads.push_back({file.strName, 0});
      expected.strConsole = readingsSoFar();
      expected.strFailure = cantReadInputText(file.strName);
      return expected;
    }
    const std::size_t ulBefore = vecRecords.size();
    for (const std::string& strLine : textLines(file.istrBytes)) {
      const std::string_view istrLine = stripped(strLine);
      if (istrLine.empty() || istrLine.front() != '(') {
        continue;
      }
      // parseItem returns the position after the closing bracket, where the next item is looked
      // for. The loop goes on while at least two bytes are left: in a line of 6 bytes a result of
      // 4 leads to another parse, a result of 7 ends it.
      for (ULONG ulPos = 1; ulPos < istrLine.size();) {
        HelpItem item;
        ulPos = item.parseItem(istrLine, ulPos);
        if (ulPos == 0) {
          // The whole line is listed once, at its first faulty item; records of the items before
          // it on that line are kept.
          vecFaulty.push_back(file.strName + ": " + std::string(istrLine));
          break;
        }
        vecRecords.push_back(recordOf(item));
      }
    }
    vecReads.push_back({file.strName, vecRecords.size() - ulBefore});
  }
  std::sort(vecFaulty.begin(), vecFaulty.end());
  expected.vecFaulty = vecFaulty;
  // Only keywords are compared, so the sort has to be stable: records with equal keywords stay in
  // reading order.
  std::stable_sort(vecRecords.begin(), vecRecords.end(),
                   [](const std::string& a, const std::string& b) { return keywordOf(a) < keywordOf(b); });
  expected.strConsole = consoleOf(vecReads, vecFaulty);
  expected.strIndex = indexFile(vecRecords);
  return expected;
}

// The failure report with the text; its line number may be any.
bool isFailureReport(std::string_view istrReport, const std::string& strText) {
  const std::string strAnyLine = failureReport(0, strText);
  // The 6 is the length of "Line: ", so the head ends just before the 0 and the tail begins just
  // after it.
  const std::size_t ulLine = strAnyLine.find("Line: 0\n") + 6;
  const std::string_view istrHead = std::string_view(strAnyLine).substr(0, ulLine);
  const std::string_view istrTail = std::string_view(strAnyLine).substr(ulLine + 1);
  // The report must be longer than head and tail together, or they could overlap and leave no
  // digit for front() below.
  if (!istrReport.starts_with(istrHead) || !istrReport.ends_with(istrTail) ||
      istrReport.size() <= istrHead.size() + istrTail.size()) {
    return false;
  }
  const std::string_view istrNumber =
      istrReport.substr(istrHead.size(), istrReport.size() - istrHead.size() - istrTail.size());
  return istrNumber.front() != '0' &&
         std::all_of(istrNumber.begin(), istrNumber.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Progress lines of items found, counted before the faulty-line list and the
// writing, where no input bytes are shown.
std::size_t progressLinesOf(std::string_view istrConsole) {
  // A heading that does not occur gives npos, the largest value, so the minimum is the earlier
  // heading, or the whole text if neither is there.
  const std::size_t ulEnd = std::min(istrConsole.find("\nFehlerhafte Zeilen\n"),
                                     istrConsole.find("\nIndex berechnen und anlegen\n"));
  const std::string_view istrReading = istrConsole.substr(0, ulEnd);
  std::size_t ulCount = 0;
  for (std::size_t ulPos = istrReading.find("Gefundene Items: "); ulPos != std::string_view::npos;
       ulPos = istrReading.find("Gefundene Items: ", ulPos + 1)) {
    ++ulCount;
  }
  return ulCount;
}

// lint on the files of the run, in its folder: a file that cannot be read
// ends it with status 2; otherwise its errors are exactly the faulty lines, and
// every diagnostic points at a byte of its line that is neither a delimiter
// nor a carriage return. A file in an encoding KorvelPrepare cannot read (a
// byte-order mark, UTF-16) is an error of its own, named at its start (1:1,
// whatever byte stands there), and lint reads it as it will be once
// converted: its lines are not compared.
std::string checkLint(const std::vector<InputFile>& vecArgs, const Expected& expected) {
  std::vector<std::string> vecNames;
  for (const InputFile& file : vecArgs) {
    vecNames.push_back(file.strName);
  }
  std::ostringstream ostrOut;
  std::ostringstream ostrErr;
  const int iStatus = lintFiles({false, false, std::move(vecNames)}, ostrOut, ostrErr);
  if (!expected.strFailure.empty()) {
    return iStatus == 2 ? "" : "lint: exit status " + std::to_string(iStatus) + " with a file that cannot be read";
  }
  std::vector<std::string> vecErrors;
  std::vector<std::string> vecEncoded;  // "NAME: ", of the files in another encoding
  std::istringstream istrOut(ostrOut.str());
  for (std::string strLine; std::getline(istrOut, strLine);) {
    // A file given twice is found at its first entry, which has the same bytes.
    const auto file = std::find_if(vecArgs.begin(), vecArgs.end(), [&](const InputFile& candidate) {
      return strLine.starts_with(candidate.strName + ":");
    });
    unsigned long ulLine = 0;
    unsigned long ulColumn = 0;
    int iRest = 0;
    // sscanf does not count %n and reaches it only after the last colon matched, so iRest still
    // being 0 shows that colon missing. In "a.ndx:3:14: error: x" iRest is 7, and with the 5 bytes
    // of the name the severity starts at index 12.
    if (file == vecArgs.end() ||
        std::sscanf(strLine.c_str() + file->strName.size(), ":%lu:%lu: %n", &ulLine, &ulColumn, &iRest) != 2 ||
        iRest == 0) {
      return "lint: no FILE:LINE:COLUMN in \"" + printable(strLine) + "\"";
    }
    if (strLine.compare(file->strName.size() + static_cast<std::size_t>(iRest), 16, "error: the file ") == 0) {
      if (ulLine != 1 || ulColumn != 1) {
        return "lint: \"" + printable(strLine) + "\" names a file's encoding elsewhere than at its start";
      }
      // This entry makes the loop skip the file's later diagnostics, so lint has to report the
      // encoding before them.
      vecEncoded.push_back(file->strName + ": ");
      continue;
    }
    // Its columns on line 1 count after a byte-order mark: not the file's.
    if (std::find(vecEncoded.begin(), vecEncoded.end(), file->strName + ": ") != vecEncoded.end()) {
      continue;
    }
    // Carriage returns are kept so that columns count as in the file. There is one line more than
    // there are line feeds, so an empty file has one empty line.
    std::vector<std::string_view> vecRaw;  // the lines as they stand in the file
    for (std::string_view istrBytes = file->istrBytes;;) {
      const std::size_t ulFeed = istrBytes.find('\n');
      vecRaw.push_back(istrBytes.substr(0, ulFeed));
      if (ulFeed == std::string_view::npos) {
        break;
      }
      istrBytes.remove_prefix(ulFeed + 1);
    }
    // Line and column count from 1, and each is checked against its range before it is used as an
    // index.
    if (ulLine < 1 || ulLine > vecRaw.size() || ulColumn < 1 || ulColumn > vecRaw[ulLine - 1].size() ||
        isDelimiter(vecRaw[ulLine - 1][ulColumn - 1])) {
      return "lint: \"" + printable(strLine) + "\" points at no byte of an item or comment";
    }
    // Other severities are checked for their place only. An error is turned into the same text as
    // a faulty-line entry, the name and the stripped line, so that the two lists can be compared.
    if (strLine.compare(file->strName.size() + static_cast<std::size_t>(iRest), 7, "error: ") == 0) {
      vecErrors.push_back(file->strName + ": " + std::string(stripped(textLines(file->istrBytes)[ulLine - 1])));
    }
  }
  std::vector<std::string> vecFaulty = expected.vecFaulty;
  // Files in another encoding are taken out of both lists, since the tool and lint read their
  // lines differently.
  for (std::vector<std::string>* pLines : {&vecErrors, &vecFaulty}) {
    std::erase_if(*pLines, [&](const std::string& strError) {
      return std::any_of(vecEncoded.begin(), vecEncoded.end(),
                         [&](const std::string& strName) { return strError.starts_with(strName); });
    });
  }
  const int iExpected = vecFaulty.empty() && vecEncoded.empty() ? 0 : 1;
  if (iStatus != iExpected) {
    return "lint: exit status " + std::to_string(iStatus) + ", not " + std::to_string(iExpected);
  }
  std::sort(vecErrors.begin(), vecErrors.end());
  // Erasing kept the expected list sorted, so only the errors needed sorting. Repeated lines must
  // occur equally often in both.
  if (vecErrors != vecFaulty) {
    return "lint: " + std::to_string(vecErrors.size()) + " errors for " + std::to_string(vecFaulty.size()) +
           " faulty lines: \"" + printable(ostrOut.str().substr(0, 400)) + "\"";
  }
  return "";
}

}  // namespace

std::string checkRun(std::string_view data) {
  std::vector<InputFile> vecArgs = filesOf(data);
  const fs::path pathRun = scratch().path() / "run";
  // The folder is the same for every input of the process, so what the last one left has to go
  // first.
  fs::remove_all(pathRun);
  fs::create_directory(pathRun);
  for (const InputFile& file : vecArgs) {
    if (file.isDirectory()) {
      fs::create_directory(pathRun / file.strName);
    } else if (!file.isMissing()) {
      writeFile(pathRun / file.strName, file.istrBytes);
    }
  }
  // A single file is named twice, so the tool gets at least two names and its items and faulty
  // lines are expected twice. This comes after the writing, as the folder needs the file once.
  if (vecArgs.size() == 1) {
    vecArgs.push_back(vecArgs.front());
  }
  std::vector<std::string> vecArgStrings{"KorvelPrepare"};
  for (const InputFile& file : vecArgs) {
    vecArgStrings.push_back(file.strName);
  }
  CStringArray argv(std::move(vecArgStrings));

  // An index of an earlier run, which only a complete run replaces.
  const std::string strOldIndex = "kz.ndx of an earlier run";
  writeFile(pathRun / "kz.ndx", strOldIndex);
  // Counted with the old kz.ndx in place, so replacing it keeps the number, while an extra file
  // left behind raises it.
  const auto ulFilesBefore = std::distance(fs::directory_iterator(pathRun), fs::directory_iterator());

  std::ostringstream ostrConsole;
  std::ostringstream ostrErrors;
  int iStatus = 0;
  {
    // The arguments are bare names and kz.ndx is looked for in this folder, so the tool must run
    // inside it; the block's end leaves it again.
    const WorkingDirectory inRun(pathRun);
    if (!inRun.entered()) {
      return "cannot enter " + pathRun.string();
    }
    iStatus = kzPrepare(argv.size(), argv.data(), ostrConsole, ostrErrors, false);
  }
  const Expected expected = expectedRun(vecArgs);
  {
    const WorkingDirectory inRun(pathRun);
    const std::string strLintFault = checkLint(vecArgs, expected);
    if (!strLintFault.empty()) {
      return strLintFault;
    }
  }
  const std::string strConsole = ostrConsole.str();
  const std::optional<std::string> ndx = readFileIfAny(pathRun / "kz.ndx");
  if (!ndx) {
    return "kz.ndx is missing";
  }
  // Standard error gets the system's reason for a failure alone: the file
  // its report names, and why.
  const std::string strErrors = ostrErrors.str();
  // The name stands between the first and last quote of the failure text: for c.ndx the start
  // becomes "KorvelPrepare: c.ndx: ". The reason after it is left open, but must end with a line
  // feed. Without a failure nothing may be written.
  const std::size_t ulQuote = expected.strFailure.find('"');
  const std::string strCauseStart =
      ulQuote == std::string::npos
          ? std::string()
          : "KorvelPrepare: " + expected.strFailure.substr(ulQuote + 1, expected.strFailure.rfind('"') - ulQuote - 1) + ": ";
  if (strCauseStart.empty() ? !strErrors.empty() : !(strErrors.starts_with(strCauseStart) && strErrors.ends_with('\n'))) {
    return "standard error: " + printable(strErrors);
  }
  if (std::distance(fs::directory_iterator(pathRun), fs::directory_iterator()) != ulFilesBefore) {
    return "the run left a file behind";
  }

  if (!expected.strFailure.empty()) {
    if (iStatus != -1) {
      return "exit status " + std::to_string(iStatus) + " after a failure";
    }
    // The expected console text is tested as a prefix first, so that the rest can be cut off and
    // matched as the report, whose line number is not known here.
    if (!strConsole.starts_with(expected.strConsole) ||
        !isFailureReport(std::string_view(strConsole).substr(expected.strConsole.size()), expected.strFailure)) {
      return "not the failure report \"" + printable(expected.strFailure) + "\": " +
             firstDifference(strConsole, expected.strConsole + failureReport(0, expected.strFailure));
    }
    return *ndx == strOldIndex ? "" : "kz.ndx was replaced by " + std::to_string(ndx->size()) + " bytes after a failure";
  }
  if (iStatus != 0) {
    return "exit status " + std::to_string(iStatus) + " after a complete run: " + printable(strConsole.substr(0, 400));
  }
  std::uint32_t ulRecords = 0;
  try {
    const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::fromBytes(*ndx);
    file.validate();
    ulRecords = file.count();
  } catch (const korvel::IndexError& error) {
    return std::string("the reader refuses kz.ndx: ") + error.what();
  }
  // Holds two outputs of the run against each other without expectedRun: each record in the index
  // needs its progress line.
  if (ulRecords != progressLinesOf(strConsole)) {
    return "kz.ndx holds " + std::to_string(ulRecords) + " records for " +
           std::to_string(progressLinesOf(strConsole)) + " items found";
  }
  if (strConsole != expected.strConsole) {
    return "console: " + firstDifference(strConsole, expected.strConsole);
  }
  if (*ndx != expected.strIndex) {
    return "kz.ndx: " + firstDifference(*ndx, expected.strIndex);
  }
  return "";
}
