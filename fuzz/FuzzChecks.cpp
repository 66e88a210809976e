/*
 * Holds the tool's item parser, a whole run of the tool with its lint, and the index reader
 * against plainer models of the same rules, and tells the first disagreement as text. A check
 * returns an empty string when it finds nothing; abortOnFinding turns other text into an abort.
 * checkRun cuts the input into source files, runs the tool on them in a scratch folder and
 * compares console, exit status and kz.ndx with what expectedRun works out from the bytes in
 * memory. checkReader compares the C interface with the C++ reader, then that reader with a scan
 * of the bytes from front to back. The checks share one scratch folder with fixed names, and
 * checkRun changes the process's working directory, so they must not run side by side in one
 * process.
 */
#include "FuzzChecks.hpp"

#include <fcntl.h>
#include <unistd.h>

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
#include "CStringArray.hpp"
#include "KorvelIndexFile.hpp"
#include "KorvelLint.hpp"
#include "korvel_index.h"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "kzPrepare.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the record from the fields without going through write() or getLength(), so that
// checkRecord can hold both against it.
std::string recordOf(const HelpItem& item) {
  const auto aFields = item.fields();
  return record(aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]);
}

// One folder per process for everything the checks write.
const TempDir& scratch() {
  // Made at the first call and shared from then on. Names in it are used again for the next input,
  // so a check has to overwrite or clear what the last one left.
  static const TempDir dir;
  return dir;
}

// Enters a folder and goes back where it was when it goes out of scope.
class WorkingDirectory {
 public:
  // Keeps the old folder as an open descriptor rather than a path, so the way back holds even if
  // that folder is renamed meanwhile.
  explicit WorkingDirectory(const fs::path& path) : fdBack(::open(".", O_RDONLY | O_DIRECTORY)) {
    // Leaves only once the way back is open. A failure does not throw; the caller has to ask
    // entered() before using relative paths.
    fEntered = fdBack >= 0 && ::chdir(path.c_str()) == 0;
  }
  ~WorkingDirectory() {
    // Nothing to undo when the folder was never entered, though the descriptor may still be open
    // and is closed below.
    if (fEntered && ::fchdir(fdBack) != 0) {
      std::abort();  // the caller's relative paths would all be wrong
    }
    if (fdBack >= 0) {
      ::close(fdBack);
    }
  }
  // A copy would go back a second time and close the same descriptor twice.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  bool entered() const { return fEntered; }

 private:
  int fdBack;
  bool fEntered = false;
};

// ---------------------------------------------------------------------------
// parseItem
// ---------------------------------------------------------------------------

// The written record, its split at blanks and the sorted bag's encoding must
// all give back the item's fields.
std::string checkRecord(const HelpItem& item) {
  const std::string strRecord = recordOf(item);
  if (item.getLength() != strRecord.size()) {
    return "getLength() is " + std::to_string(item.getLength()) + " for a record of " +
           std::to_string(strRecord.size()) + " bytes";
  }
  // The same path serves every item.
  const std::string strPath = scratch().file("record");
  {
    // The inner block ends the output's life before the file is read back, and bad() is asked
    // after close() so that an error on closing counts too.
    BinaryOutput ofstrRecord(strPath.c_str());
    if (!ofstrRecord.isOpen()) {
      return "cannot create " + strPath;
    }
    item.write(ofstrRecord);
    ofstrRecord.close();
    if (ofstrRecord.bad()) {
      return "cannot write " + strPath;
    }
  }
  const std::string strWritten = readFile(strPath);
  if (strWritten != strRecord) {
    return "write() gave \"" + printable(strWritten) + "\", not \"" + printable(strRecord) + "\"";
  }
  std::vector<std::string_view> vecSplit;
  std::string_view istrRest = strWritten;
  // Cuts at each single blank, so empty fields survive: keyword K, book B and three empty fields
  // are written as K, a blank, B and four blanks, which gives K, B and three empty pieces.
  for (std::size_t ulBlank; (ulBlank = istrRest.find(' ')) != std::string_view::npos;) {
    vecSplit.push_back(istrRest.substr(0, ulBlank));
    istrRest.remove_prefix(ulBlank + 1);
  }
  const auto aFields = item.fields();
  // Each field ends with a blank, so nothing may be left after the last cut. The four-iterator
  // form of equal also compares the lengths, so a record with four or six pieces fails here.
  if (!istrRest.empty() || !std::equal(vecSplit.begin(), vecSplit.end(), aFields.begin(), aFields.end())) {
    return "the record \"" + printable(strWritten) + "\" does not split at its blanks into the five fields";
  }
  // decode() and key() get only a pointer, no size, so the encoding itself must tell where each
  // field ends.
  std::string strEncoded(BagCodec<HelpItem>::encodedSize(item), '\0');
  BagCodec<HelpItem>::encode(item, strEncoded.data());
  if (BagCodec<HelpItem>::decode(strEncoded.data()).fields() != aFields ||
      BagCodec<HelpItem>::key(strEncoded.data()) != aFields[0]) {
    return "the sorted bag's encoding \"" + printable(strEncoded) + "\" does not give the fields back";
  }
  return "";
}

// ---------------------------------------------------------------------------
// The whole run
// ---------------------------------------------------------------------------

constexpr std::string_view kSeparator = "\n--\n";
// The names go to the pieces of the input in this order. The second holds a blank and a byte above
// 0x7F, to carry both through arguments and messages. Its hex escape ends at the dot; a hex digit
// right after it would be read as part of the escape.
const char* const kNames[] = {"a.ndx", "b c\x81.ndx", "c.ndx"};

// One source file of a run. The bytes are a view into the fuzzer's input, which must outlive it.
struct InputFile {
  std::string strName;
  std::string_view istrBytes;
  // A piece that is exactly one question mark stands for a file that is not there, and one that is
  // exactly a slash for a folder of that name. Neither can therefore be tested as plain file
  // content.
  bool isMissing() const { return istrBytes == "?"; }
  bool isDirectory() const { return istrBytes == "/"; }
};

std::vector<InputFile> filesOf(std::string_view data) {
  std::vector<InputFile> vecFiles;
  for (const char* pszName : kNames) {
    // The last name takes all that remains, with separators in it, since no name is left for a
    // further piece.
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
  // After a failure only this and strFailure are filled; the index and the faulty lines stay
  // empty.
  std::string strConsole;
  std::string strFailure;  // empty for a complete run
  std::string strIndex;
  std::vector<std::string> vecFaulty;  // the faulty-line entries, sorted
};

// Without a blank the whole text is the keyword, as find() then gives npos; a record that starts
// with a blank has an empty one.
std::string_view keywordOf(std::string_view istrRecord) { return istrRecord.substr(0, istrRecord.find(' ')); }

// The run by the rules, told as plainly as they are, with the tool's own
// parseItem for the items.
Expected expectedRun(const std::vector<InputFile>& vecArgs) {
  Expected expected;
  std::vector<FileRead> vecReads;
  std::vector<std::string> vecFaulty;
  std::vector<std::string> vecRecords;  // in reading order
  // The item count runs on from file to file: after files of 2 and 3 items, the second reading
  // starts from 2 and a third would start from 5.
  const auto readingsSoFar = [&vecReads] {
    std::string str;
    std::uint64_t ullBefore = 0;
    for (const FileRead& read : vecReads) {
      str += readingOf(read.strName, ullBefore, read.ullItems);
      ullBefore += read.ullItems;
    }
    return str;
  };
  for (const InputFile& file : vecArgs) {
    // A missing file ends the run before anything is shown for it, so no reading is added. The
    // files before it still show theirs.
    if (file.isMissing()) {
      expected.strConsole = readingsSoFar();
      expected.strFailure = cantOpenInputText(file.strName);
      return expected;
    }
    // A folder can be opened but not read, so unlike a missing file it already has its reading,
    // with no items, when the failure comes.
    if (file.isDirectory()) {
      vecReads.push_back({file.strName, 0});
      expected.strConsole = readingsSoFar();
      expected.strFailure = cantReadInputText(file.strName);
      return expected;
    }
    const std::size_t ulBefore = vecRecords.size();
    for (const std::string& strLine : textLines(file.istrBytes)) {
      const std::string_view istrLine = stripped(strLine);
      // Only a line whose first byte after stripping is an opening bracket holds items; others are
      // passed over and are not faulty.
      if (istrLine.empty() || istrLine.front() != '(') {
        continue;
      }
      // Positions count from 1, and parseItem returns the one after the closing bracket, or 0 on a
      // fault. "(a)(b)" has 6 bytes: the first call from 1 gives 4, the second 7, which ends the
      // loop. At the last byte there is no room for two brackets, so the test is < and not <=.
      for (ULONG ulPos = 1; ulPos < istrLine.size();) {
        HelpItem item;
        ulPos = item.parseItem(istrLine, ulPos);
        if (ulPos == 0) {
          // The line is entered once, and the items read from it before the fault stay in the
          // index.
          vecFaulty.push_back(file.strName + ": " + std::string(istrLine));
          break;
        }
        vecRecords.push_back(recordOf(item));
      }
    }
    vecReads.push_back({file.strName, vecRecords.size() - ulBefore});
  }
  // Sorted because checkLint sorts its own list before comparing the two.
  std::sort(vecFaulty.begin(), vecFaulty.end());
  expected.vecFaulty = vecFaulty;
  // The sort must be stable: records with equal keywords keep the order in which they were read.
  // string_view compares bytes as unsigned, so those from 0x80 up come after ASCII.
  std::stable_sort(vecRecords.begin(), vecRecords.end(),
                   [](const std::string& a, const std::string& b) { return keywordOf(a) < keywordOf(b); });
  expected.strConsole = consoleOf(vecReads, vecFaulty);
  expected.strIndex = indexFile(vecRecords);
  return expected;
}

// The failure report with the text; its line number may be any.
bool isFailureReport(std::string_view istrReport, const std::string& strText) {
  // A report made with line number 0 serves as the pattern. "Line: " has 6 bytes, so ulLine is the
  // place of the 0; the head stops before it and the tail starts after it.
  const std::string strAnyLine = failureReport(0, strText);
  const std::size_t ulLine = strAnyLine.find("Line: 0\n") + 6;
  const std::string_view istrHead = std::string_view(strAnyLine).substr(0, ulLine);
  const std::string_view istrTail = std::string_view(strAnyLine).substr(ulLine + 1);
  // The report must be longer than head and tail together. That leaves at least one byte for the
  // number, so front() below has something to read, and keeps the two from matching overlapping
  // text.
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
  // npos is the largest value, so min() picks whichever heading comes first, and the whole console
  // when neither is there. Without the cut, a faulty line quoting the progress text would be
  // counted as an item.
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
// nor a carriage return.
std::string checkLint(const std::vector<InputFile>& vecArgs, const Expected& expected) {
  std::vector<std::string> vecNames;
  for (const InputFile& file : vecArgs) {
    vecNames.push_back(file.strName);
  }
  // Holds the file names alone; unlike the argument list checkRun makes for the tool, it has no
  // program name in front.
  CStringArray argv(std::move(vecNames));
  std::ostringstream ostrOut;
  std::ostringstream ostrErr;
  const int iStatus = korvelLint(argv.size(), argv.data(), ostrOut, ostrErr);
  if (!expected.strFailure.empty()) {
    return iStatus == 2 ? "" : "lint: exit status " + std::to_string(iStatus) + " with a file that cannot be read";
  }
  // Only faulty lines make the status 1. Other diagnostics may be printed with status 0.
  const int iExpected = expected.vecFaulty.empty() ? 0 : 1;
  if (iStatus != iExpected) {
    return "lint: exit status " + std::to_string(iStatus) + ", not " + std::to_string(iExpected);
  }
  std::vector<std::string> vecErrors;
  std::istringstream istrOut(ostrOut.str());
  for (std::string strLine; std::getline(istrOut, strLine);) {
    // When a lone file was named twice, this finds its first entry for both, which does no harm as
    // the bytes are the same.
    const auto file = std::find_if(vecArgs.begin(), vecArgs.end(), [&](const InputFile& candidate) {
      return strLine.starts_with(candidate.strName + ":");
    });
    unsigned long ulLine = 0;
    unsigned long ulColumn = 0;
    int iRest = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read, and iRest stays 0
    // unless the colon after the column matched too. For "a.ndx:3:7: error: ..." iRest is 6, and
    // the kind of diagnostic begins at 5 + 6 = 11.
    if (file == vecArgs.end() ||
        std::sscanf(strLine.c_str() + file->strName.size(), ":%lu:%lu: %n", &ulLine, &ulColumn, &iRest) != 2 ||
        iRest == 0) {
      return "lint: no FILE:LINE:COLUMN in \"" + printable(strLine) + "\"";
    }
    std::vector<std::string_view> vecRaw;  // the lines as they stand in the file
    // Cuts at line feeds only and leaves carriage returns in, since columns count bytes of the
    // file. Text ending in a line feed gives one more, empty line.
    for (std::string_view istrBytes = file->istrBytes;;) {
      const std::size_t ulFeed = istrBytes.find('\n');
      vecRaw.push_back(istrBytes.substr(0, ulFeed));
      if (ulFeed == std::string_view::npos) {
        break;
      }
      istrBytes.remove_prefix(ulFeed + 1);
    }
    // Line and column count from 1. Both ranges are tested before the byte is looked at, so the
    // order of these conditions matters.
    if (ulLine < 1 || ulLine > vecRaw.size() || ulColumn < 1 || ulColumn > vecRaw[ulLine - 1].size() ||
        isDelimiter(vecRaw[ulLine - 1][ulColumn - 1])) {
      return "lint: \"" + printable(strLine) + "\" points at no byte of an item or comment";
    }
    // 7 is the length of "error: ". For any other kind of diagnostic only the place is checked.
    if (strLine.compare(file->strName.size() + static_cast<std::size_t>(iRest), 7, "error: ") == 0) {
      // Put together exactly as expectedRun does for a faulty line, so that the two lists can be
      // compared as text.
      vecErrors.push_back(file->strName + ": " + std::string(stripped(textLines(file->istrBytes)[ulLine - 1])));
    }
  }
  // The order of the diagnostics does not matter, but their number does: two errors for one faulty
  // line make the lists differ.
  std::sort(vecErrors.begin(), vecErrors.end());
  if (vecErrors != expected.vecFaulty) {
    return "lint: " + std::to_string(vecErrors.size()) + " errors for " + std::to_string(expected.vecFaulty.size()) +
           " faulty lines: \"" + printable(ostrOut.str().substr(0, 400)) + "\"";
  }
  return "";
}

// ---------------------------------------------------------------------------
// The reader of kz.ndx
// ---------------------------------------------------------------------------

// Byte by byte as unsigned values, a proper prefix first.
bool ordersBefore(std::string_view a, std::string_view b) {
  // Where char is signed, 0x81 is -127 and would order before every ASCII letter without the
  // casts.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char chA, char chB) {
    return static_cast<unsigned char>(chA) < static_cast<unsigned char>(chB);
  });
}

// An index file read by walking its records from the front, each up to its
// fifth blank, rather than by trusting the offset table: the table must then
// give exactly where each record begins and where the last one ends, which is
// the end of the file.
struct ScannedIndex {
  std::string strFault;                      // why the bytes are no index file; empty when they are one
  // Views into the scanned bytes, not copies, so checkReader can also compare where a record lies.
  std::vector<std::string_view> vecRecords;  // with their blanks
};

// Expects a 4-byte count, then count + 1 offsets of 4 bytes, then the records. A file with the
// single record "a b c d e " holds count 1, the offsets 12 and 22, and 10 record bytes, 22 bytes
// in all.
ScannedIndex scanIndex(std::string_view ndx) {
  ScannedIndex scan;
  // Drops the records read so far, so a scan with a fault never passes for a shorter index.
  const auto fault = [&scan](std::string strWhat) {
    scan.strFault = std::move(strWhat);
    scan.vecRecords.clear();
    return scan;
  };
  if (ndx.size() < 8) {
    return fault("shorter than 8 bytes");
  }
  const std::uint64_t ullCount = le32At(ndx, 0);
  // Worked out in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and look like
  // a table that fits. Once this fits, every table entry read below lies inside the bytes.
  std::uint64_t ullPos = 8 + 4 * ullCount;
  if (ullPos > ndx.size()) {
    return fault("no room for the table of " + std::to_string(ullCount) + " records");
  }
  // Has no condition of its own because the table has one entry more than there are records; the
  // last pass checks that entry and leaves.
  for (std::uint64_t k = 0;; ++k) {
    const std::string strRecordNo = "record " + std::to_string(k);
    if (le32At(ndx, 4 + 4 * k) != ullPos) {
      return fault("table entry " + std::to_string(k) + " is " + std::to_string(le32At(ndx, 4 + 4 * k)) +
                   ", but the records before reach " + std::to_string(ullPos));
    }
    if (k == ullCount) {
      break;
    }
    const std::uint64_t ullBegin = ullPos;
    // The position also moves on past the fifth blank, so it ends where the next record must
    // begin. Reaching the end of the bytes is tested before the byte is read.
    for (unsigned uBlanks = 0; uBlanks < 5; ++ullPos) {
      if (ullPos == ndx.size()) {
        return fault(strRecordNo + " has fewer than five blanks");
      }
      if (ndx[ullPos] == ' ') {
        ++uBlanks;
      } else if (isDelimiter(ndx[ullPos])) {
        return fault(strRecordNo + " holds a delimiter other than the blank");
      }
    }
    const std::string_view istrRecord = ndx.substr(ullBegin, ullPos - ullBegin);
    // Only a strictly smaller keyword is a fault, since a keyword may have several records.
    if (!scan.vecRecords.empty() && ordersBefore(keywordOf(istrRecord), keywordOf(scan.vecRecords.back()))) {
      return fault(strRecordNo + "'s keyword orders before the one of the record before");
    }
    scan.vecRecords.push_back(istrRecord);
  }
  if (ullPos != ndx.size()) {
    return fault(std::to_string(ndx.size() - ullPos) + " bytes after the records");
  }
  return scan;
}

// A lookup's records, counted one by one: those ordering before the key come
// first, then those it finds.
korvel::RecordRange scannedRange(const std::vector<std::string_view>& vecRecords, std::string_view istrKey,
                                 bool fPrefix) {
  korvel::RecordRange range;
  for (const std::string_view istrRecord : vecRecords) {
    const std::string_view istrKeyword = keywordOf(istrRecord);
    // Records before the key move both ends, matches only the second. With keywords a, b, b, c the
    // key b gives 1 up to 3, and the absent key bb gives 3 up to 3, an empty range at the place
    // where it would stand.
    if (ordersBefore(istrKeyword, istrKey)) {
      ++range.ulFirst;
      ++range.ulEnd;
    } else if (fPrefix ? istrKeyword.starts_with(istrKey) : istrKeyword == istrKey) {
      ++range.ulEnd;
    }
  }
  return range;
}

// The empty key, and for the first, middle and last record its keyword, some
// of that keyword's prefixes and a key just after it.
std::vector<std::string> lookupKeys(const std::vector<std::string_view>& vecRecords) {
  std::vector<std::string> vecKeys{""};
  if (vecRecords.empty()) {
    return vecKeys;
  }
  // In a small index these places coincide, which only repeats some keys.
  for (const std::size_t ulRecord : {std::size_t{0}, vecRecords.size() / 2, vecRecords.size() - 1}) {
    const std::string strKeyword(keywordOf(vecRecords[ulRecord]));
    const std::size_t ulLength = strKeyword.size();
    // For "Open" the keys are "Open", "O", "Op", "Ope" and "Open" with a zero byte added. The last
    // is the very next string in byte order, so it catches a lookup that is off by one at the end
    // of a keyword's records. An empty keyword gives empty prefixes.
    vecKeys.insert(vecKeys.end(), {strKeyword, strKeyword.substr(0, 1), strKeyword.substr(0, ulLength / 2),
                                   strKeyword.substr(0, ulLength > 0 ? ulLength - 1 : 0), strKeyword + '\0'});
  }
  return vecKeys;
}

std::string rangeText(const korvel::RecordRange& range) {
  return "records " + std::to_string(range.ulFirst) + " up to " + std::to_string(range.ulEnd);
}

// What is wrong with the place a refusal names; empty when it lies in the
// bytes (an empty last record begins at their very end) and any record it
// names is one the count promises.
std::string placeFault(const korvel::IndexError& error, std::string_view ndx) {
  // The count is read only when its 4 bytes are there; with fewer, a refusal that names a record
  // is itself wrong.
  if (error.kind() != korvel::IndexError::Kind::invalid || error.offset() > ndx.size() ||
      (error.record() && (ndx.size() < 4 || *error.record() >= le32At(ndx, 0)))) {
    return "the refusal names no place in the " + std::to_string(ndx.size()) + " bytes";
  }
  return "";
}

// The accesses to a file that opens but fails the whole check: each record
// either fails, naming itself or the next record (whose offset ends it), or
// is five blank-ended fields inside the bytes; lookups of the keywords read
// fail or give a range of records.
std::string checkDamagedAccess(const korvel::KorvelIndexFile& file, std::string_view ndx) {
  std::vector<std::string> vecKeys{""};
  for (std::uint32_t k = 0; k < file.count(); ++k) {
    try {
      const korvel::IndexRecord rec = file.record(k);
      const std::string_view istrRecord = file.recordBytes(k);
      const std::string strFields =
          record(rec.istrKeyword, rec.istrBook, rec.istrIndex1, rec.istrIndex2, rec.istrIndex3);
      // Besides the text, the pointers must lie within the bytes given, which catches a damaged
      // offset that leads outside them.
      if (strFields != istrRecord || istrRecord.data() < ndx.data() ||
          istrRecord.data() + istrRecord.size() > ndx.data() + ndx.size() ||
          std::any_of(istrRecord.begin(), istrRecord.end(), [](char ch) { return ch != ' ' && isDelimiter(ch); })) {
        return "damaged file: record " + std::to_string(k) + " reads as \"" + printable(strFields) + "\"";
      }
      // Seven keywords at most beside the empty key, which bounds the lookups however many records
      // the file has.
      if (vecKeys.size() < 8) {
        vecKeys.emplace_back(rec.istrKeyword);
      }
    } catch (const korvel::IndexError& error) {
      if (!placeFault(error, ndx).empty() || (*error.record() != k && *error.record() != k + 1)) {
        return "damaged file: reading record " + std::to_string(k) + " fails with \"" + printable(error.what()) +
               "\"";
      }
    }
  }
  for (const std::string& strKey : vecKeys) {
    for (const bool fPrefix : {false, true}) {
      try {
        const korvel::RecordRange range = fPrefix ? file.findPrefix(strKey) : file.find(strKey);
        // A damaged file may have its keywords out of order, so there is no right answer to
        // compare with; only the bounds of the range are held to.
        if (range.ulFirst > range.ulEnd || range.ulEnd > file.count()) {
          return "damaged file: a lookup of \"" + printable(strKey) + "\" gives " + rangeText(range);
        }
      } catch (const korvel::IndexError& error) {
        if (!placeFault(error, ndx).empty() || !error.record()) {
          return "damaged file: a lookup of \"" + printable(strKey) + "\" fails with \"" +
                 printable(error.what()) + "\"";
        }
      }
    }
  }
  return "";
}

// A C call's result against the C++ call's: both succeed, and the C++ call
// finds the C result the same as its own, or both fail with the same
// message, record and byte.
template <class CppCall>
std::string sameOutcome(const char* pszWhat, int iResult, const korvel_index_error& error, CppCall cppCall) {
  // The C call was made by the caller; the C++ call runs here, since its failure arrives as an
  // exception.
  try {
    const bool fSame = cppCall();
    if (iResult != KORVEL_INDEX_OK) {
      return std::string("C interface: ") + pszWhat + " fails (\"" + printable(error.message) + "\"), C++ not";
    }
    if (!fSame) {
      return std::string("C interface: ") + pszWhat + " gives another result than C++";
    }
  } catch (const korvel::IndexError& expected) {
    // Without a record the C side must have has_record at 0 and also record at 0, which is what
    // value_or(0) asks for.
    if (iResult != KORVEL_INDEX_INVALID || std::string_view(error.message) != expected.what() ||
        error.byte != expected.offset() || (error.has_record != 0) != expected.record().has_value() ||
        error.record != expected.record().value_or(0)) {
      return std::string("C interface: ") + pszWhat + " gives " + std::to_string(iResult) + " \"" +
             printable(error.message) + "\", C++ \"" + printable(expected.what()) + "\"";
    }
  }
  return "";
}

// The C interface on the same bytes gives what the C++ reader gives: the
// same refusal, count, records (the same bytes, not copies) and ranges.
std::string checkCInterface(std::string_view ndx) {
  korvel_index* pIndex = nullptr;
  korvel_index_error error{};
  const int iOpened = korvel_index_open_bytes(ndx.data(), ndx.size(), &pIndex, &error);
  // Closes the C handle on every way out; the deleter is not called when opening left the pointer
  // null.
  const std::unique_ptr<korvel_index, void (*)(korvel_index*)> pClose(pIndex, korvel_index_close);
  std::optional<korvel::KorvelIndexFile> file;
  // When both sides refuse the bytes alike, the text is empty and so is file, and the check ends
  // here with nothing found.
  if (std::string strFault = sameOutcome("opening", iOpened, error, [&] {
        file.emplace(korvel::KorvelIndexFile::fromBytes(ndx));
        return true;
      });
      !strFault.empty() || !file) {
    return strFault;
  }
  if (korvel_index_count(pIndex) != file->count()) {
    return "C interface: count " + std::to_string(korvel_index_count(pIndex));
  }
  // error goes in by reference and is read only inside sameOutcome, after the C call has filled
  // it, whatever the order in which the arguments are evaluated.
  std::string strFault = sameOutcome("validate", korvel_index_validate(pIndex, &error), error, [&] {
    file->validate();
    return true;
  });
  std::vector<std::string> vecKeys{""};
  // Stops at the first record that differs, so that its text is the one returned.
  for (std::uint32_t k = 0; strFault.empty() && k < file->count(); ++k) {
    korvel_index_fields fields{};
    const int iResult = korvel_index_record(pIndex, k, &fields, &error);
    strFault = sameOutcome("record", iResult, error, [&] {
      const korvel::IndexRecord rec = file->record(k);
      // Runs only after the C++ reader gave the record, so the keys come from readable ones: up to
      // three keywords, each with its first byte as a prefix.
      if (vecKeys.size() < 6) {
        vecKeys.emplace_back(rec.istrKeyword);
        vecKeys.emplace_back(rec.istrKeyword.substr(0, 1));
      }
      const auto same = [](korvel_index_field field, std::string_view istr) {
        // Compares addresses, not contents: both readers were given the same buffer and must point
        // into it.
        return field.data == istr.data() && field.size == istr.size();
      };
      return same(fields.keyword, rec.istrKeyword) && same(fields.book, rec.istrBook) &&
             same(fields.index1, rec.istrIndex1) && same(fields.index2, rec.istrIndex2) &&
             same(fields.index3, rec.istrIndex3);
    });
  }
  for (const std::string& strKey : vecKeys) {
    for (const bool fPrefix : {false, true}) {
      korvel_index_range range{};
      const int iResult = fPrefix ? korvel_index_find_prefix(pIndex, strKey.data(), strKey.size(), &range, &error)
                                  : korvel_index_find(pIndex, strKey.data(), strKey.size(), &range, &error);
      // Once there is a fault, later results are not compared, so the first one is kept.
      if (strFault.empty()) {
        strFault = sameOutcome("lookup", iResult, error, [&] {
          const korvel::RecordRange expected = fPrefix ? file->findPrefix(strKey) : file->find(strKey);
          return range.first == expected.ulFirst && range.end == expected.ulEnd;
        });
      }
    }
  }
  return strFault;
}

}  // namespace

// The first two bytes choose where parsing starts and the rest is the line; input too short for
// that has nothing to check.
std::string checkParseItem(std::string_view data) {
  if (data.size() < 2) {
    return "";
  }
  // Low byte first. For a line of 3 bytes the start is 1 + choice % 5, so 1 to 5: every byte and
  // two places past the end. 0xFFFF is set apart for the largest ULONG, where adding to the
  // position could wrap.
  const unsigned uChoice = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8;
  const std::string_view istrLine = data.substr(2);
  const std::uint64_t ullLength = istrLine.size();
  const ULONG ulStart = uChoice == 0xFFFF ? std::numeric_limits<ULONG>::max()
                                          : static_cast<ULONG>(1 + uChoice % (ullLength + 2));
  const std::string strCase = " (line \"" + printable(istrLine) + "\" from " + std::to_string(ulStart) + ")";

  // Marked fields, so that one changed by a failed parse shows.
  const HelpItem before("<1>", "<2>", "<3>", "<4>", "<5>");
  HelpItem item = before;
  const ULONG ulResult = item.parseItem(istrLine, ulStart);
  // Asked where it found what, the parse must come out the same, and the
  // brackets and words it names must be those of the item.
  HelpItem explained = before;
  ItemParse parse;
  if (explained.parseItem(istrLine, ulStart, &parse) != ulResult || explained.fields() != item.fields()) {
    return "parseItem with an ItemParse differs from parseItem without" + strCase;
  }
  if (ulResult == 0) {
    // A parse that returns 0 must leave the item as it was.
    return item.fields() == before.fields() ? "" : "a failed parse changed the fields" + strCase;
  }
  const auto& aWords = parse.aWords;
  // The five fields are words 0, 2, 3, 4 and 5; word 1 is part of the item but no field. ulOpen is
  // at least ulStart, which is at least 1, so taking 1 off it cannot wrap.
  if (parse.ulClose + 1 != ulResult || parse.ulOpen < ulStart || istrLine[parse.ulOpen - 1] != '(' ||
      parse.ulWords > aWords.size() ||
      std::array<std::string_view, 5>{aWords[0], aWords[2], aWords[3], aWords[4], aWords[5]} != item.fields()) {
    return "the ItemParse does not name the item's brackets and words" + strCase;
  }
  // An item is at least "()", hence start + 2, and may end with the line, hence L + 1: "(a)" from
  // 1 gives 4. The sum is made in 64 bits so that a start at the top of a 32-bit ULONG does not
  // wrap.
  if (ulResult < std::uint64_t{ulStart} + 2 || ulResult > ullLength + 1) {
    return "result " + std::to_string(ulResult) + " lies outside start + 2 ... L + 1" + strCase;
  }
  if (istrLine[ulResult - 2] != ')') {
    return "result " + std::to_string(ulResult) + " does not follow a closing bracket" + strCase;
  }
  // Every field is a word of the item, which lies between start and result.
  const char* const pFirst = istrLine.data() + ulStart - 1;
  // One past the closing bracket, as positions count from 1: result 4 for "(a)" is index 3.
  const char* const pLast = istrLine.data() + ulResult - 1;
  for (const std::string_view istrField : item.fields()) {
    if (std::any_of(istrField.begin(), istrField.end(), [](char ch) { return isDelimiter(ch) || ch == ','; })) {
      return "field \"" + printable(istrField) + "\" holds a delimiter or a comma" + strCase;
    }
    // An empty field has no place in the line, so its pointer is not looked at.
    if (!istrField.empty() && (istrField.data() < pFirst || istrField.data() + istrField.size() > pLast)) {
      return "field \"" + printable(istrField) + "\" lies outside the item" + strCase;
    }
  }
  const std::string strRecordFault = checkRecord(item);
  return strRecordFault.empty() ? "" : strRecordFault + strCase;
}

std::string checkRun(std::string_view data) {
  std::vector<InputFile> vecArgs = filesOf(data);
  const fs::path pathRun = scratch().path() / "run";
  // Whatever the previous input left would otherwise show in the file count or stand in for a
  // missing file.
  fs::remove_all(pathRun);
  fs::create_directory(pathRun);
  for (const InputFile& file : vecArgs) {
    if (file.isDirectory()) {
      fs::create_directory(pathRun / file.strName);
    } else if (!file.isMissing()) {
      writeFile(pathRun / file.strName, file.istrBytes);
    }
  }
  // A lone file is named twice, so a run has at least two. expectedRun walks the same list and
  // therefore counts its items twice as well. This comes after the writing, since a second create
  // or write is not needed.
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
  // Taken with the old kz.ndx in place, so replacing it leaves the number unchanged and a leftover
  // temporary file raises it.
  const auto ulFilesBefore = std::distance(fs::directory_iterator(pathRun), fs::directory_iterator());

  std::ostringstream ostrConsole;
  std::ostringstream ostrErrors;
  int iStatus = 0;
  {
    // The block ends the stay in the folder before anything is compared.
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
  const std::size_t ulQuote = expected.strFailure.find('"');
  // Takes the file name from between the first and the last quote of the failure text: for "a.ndx"
  // the line must start with "KorvelPrepare: a.ndx: ". Without a failure this is empty, and
  // standard error must be empty too.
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
    // The order matters: once the console is known to start with the expected text, substr()
    // cannot be asked for a place past its end.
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
    // The reader checks the tool's file as well, so writer and reader are held to the same format.
    const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::fromBytes(*ndx);
    file.validate();
    ulRecords = file.count();
  } catch (const korvel::IndexError& error) {
    return std::string("the reader refuses kz.ndx: ") + error.what();
  }
  // Needs no model: the console shows one progress line per item, and each item must have become a
  // record.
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

std::string checkReader(std::string_view data) {
  // The fuzzer's buffer is exact already, a replayed seed's string is not.
  const std::unique_ptr<char[]> pBytes = std::make_unique<char[]>(data.size());
  // A string has a zero byte after its end, which would hide a read one byte too far. The copy has
  // exactly the size of the data.
  data.copy(pBytes.get(), data.size());
  const std::string_view ndx(pBytes.get(), data.size());
  const ScannedIndex scan = scanIndex(ndx);
  // With the C interface known to agree with the C++ one, the comparisons below need only the C++
  // reader.
  if (std::string strFault = checkCInterface(ndx); !strFault.empty()) {
    return strFault;
  }

  // Set as soon as opening succeeds, even if validate() then throws; the handler below tells a
  // refused file from a damaged one by it.
  std::optional<korvel::KorvelIndexFile> file;
  try {
    file.emplace(korvel::KorvelIndexFile::fromBytes(ndx));
    file->validate();
  } catch (const korvel::IndexError& error) {
    const std::string strRefusal = " (\"" + printable(error.what()) + "\")";
    if (scan.strFault.empty()) {
      return "refused an index file of " + std::to_string(scan.vecRecords.size()) + " records" + strRefusal;
    }
    const std::string strPlace = placeFault(error, ndx);
    if (!strPlace.empty()) {
      return strPlace + strRefusal;
    }
    // Opened but damaged: every access stays inside the bytes and either
    // fails, naming a place, or gives what it promises.
    return file ? checkDamagedAccess(*file, ndx) : "";
  }
  if (!scan.strFault.empty()) {
    return "accepted bytes that are no index file: " + scan.strFault;
  }
  // The loop below takes scanned records by the reader's count, so the two must agree first.
  if (file->count() != scan.vecRecords.size()) {
    return "count() is " + std::to_string(file->count()) + " for " + std::to_string(scan.vecRecords.size()) +
           " records";
  }
  for (std::uint32_t k = 0; k < file->count(); ++k) {
    const std::string_view istrRecord = scan.vecRecords[k];
    const korvel::IndexRecord rec = file->record(k);
    const std::string strFields = record(rec.istrKeyword, rec.istrBook, rec.istrIndex1, rec.istrIndex2, rec.istrIndex3);
    // The address is compared too: recordBytes() must give a view of the bytes handed in, not a
    // copy.
    if (strFields != istrRecord || file->recordBytes(k) != istrRecord ||
        file->recordBytes(k).data() != istrRecord.data() || file->keyword(k) != keywordOf(istrRecord)) {
      return "record " + std::to_string(k) + " reads as \"" + printable(strFields) + "\", not \"" +
             printable(istrRecord) + "\"";
    }
  }
  // Records run from 0 to count() - 1, so the throw is the wanted outcome and its handler has
  // nothing to do.
  try {
    file->record(file->count());
    return "record(count()) gave a record";
  } catch (const std::out_of_range&) {
  }
  // The file is valid here, so unlike on a damaged one both ends of each range must match the
  // count made by the scan.
  for (const std::string& strKey : lookupKeys(scan.vecRecords)) {
    for (const bool fPrefix : {false, true}) {
      const korvel::RecordRange range = fPrefix ? file->findPrefix(strKey) : file->find(strKey);
      const korvel::RecordRange expected = scannedRange(scan.vecRecords, strKey, fPrefix);
      if (range.ulFirst != expected.ulFirst || range.ulEnd != expected.ulEnd) {
        return std::string(fPrefix ? "findPrefix" : "find") + "(\"" + printable(strKey) + "\") gives " +
               rangeText(range) + ", not " + rangeText(expected);
      }
    }
  }
  return "";
}

// Prints before aborting, as the abort is what makes a fuzzer keep the input and nothing runs
// after it.
void abortOnFinding(const std::string& strFinding) {
  if (!strFinding.empty()) {
    std::fprintf(stderr, "finding: %s\n", strFinding.c_str());
    std::abort();
  }
}
