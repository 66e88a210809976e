/*
 * Turns a command line into one query on an index file and an exit status. korvelIndex parses and
 * checks the arguments into an Invocation, opens the file and hands both to runOn, which picks the
 * printing helper. Results go to one stream and messages to the other, so the output stays plain
 * data. Damage met while reading arrives as an IndexError, which korvelIndex turns into a message
 * and a status; records printed before it stay printed.
 */
#include "KorvelIndexCommand.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KorvelIndexFile.hpp"

using korvel::IndexError;
using korvel::IndexRecord;
using korvel::KorvelIndexFile;
using korvel::RecordRange;

namespace {

constexpr std::string_view kProgram = "KorvelIndex";
constexpr const char* kDefaultFile = "kz.ndx";

// The help text spells out these three numbers, so a change here has to be made there too.
constexpr int kSuccess = 0;
constexpr int kNegative = 1;  // nothing found, or an invalid file for check
constexpr int kError = 2;

constexpr std::string_view kUsage =
    "Usage: KorvelIndex get [--prefix] KEYWORD [FILE]\n"
    "       KorvelIndex dump [FILE]\n"
    "       KorvelIndex check [FILE]\n"
    "       KorvelIndex stats [FILE]\n";

constexpr std::string_view kHelp =
    "Looks up, lists and checks a lookup index file written by KorvelPrepare.\n"
    "FILE defaults to kz.ndx in the current directory.\n"
    "\n"
    "  get KEYWORD [FILE]           print the records whose keyword is KEYWORD\n"
    "  get --prefix KEYWORD [FILE]  print the records whose keyword begins with KEYWORD\n"
    "  dump [FILE]                  print every record in file order\n"
    "  check [FILE]                 print nothing for a valid file, else its first problem\n"
    "  stats [FILE]                 print counts and sizes\n"
    "  --help                       print this help\n"
    "  --version                    print the version\n"
    "\n"
    "A record is printed as one line: keyword, book and index words 1 to 3,\n"
    "separated by tabs. Use -- before a KEYWORD that begins with '-'.\n"
    "\n"
    "Exit status: get 0 found, 1 nothing found; check 0 valid, 1 invalid;\n"
    "2 for an unreadable or invalid file or a bad command line.\n";

// The views point into argv, which has to outlive this object. Operands keep their order: for get
// the KEYWORD comes first, and an optional FILE is last.
struct Invocation {
  std::optional<std::string_view> istrCommand;
  bool fPrefix = false;
  std::vector<std::string_view> vecOperands;
};

// Returns the error status so that a caller can report the problem and leave in one statement.
int usageError(std::ostream& ostrErr, const std::string& strProblem) {
  ostrErr << kProgram << ": " << strProblem << '\n'
          << kUsage << "Try '" << kProgram << " --help' for more information.\n";
  return kError;
}

// Everything written must reach its target: a full disk or a closed pipe is
// an error, not a result.
int finished(std::ostream& ostrOut, std::ostream& ostrErr, int iStatus) {
  // Buffered output may fail only when it is flushed, so the stream state is tested afterwards. A
  // failure replaces even status 1 of a get that found nothing.
  ostrOut.flush();
  if (!ostrOut) {
    ostrErr << kProgram << ": cannot write the output\n";
    return kError;
  }
  return iStatus;
}

void writeRecord(std::ostream& ostrOut, const IndexRecord& record) {
  const std::array<std::string_view, 5> aFields{record.istrKeyword, record.istrBook, record.istrIndex1,
                                                record.istrIndex2, record.istrIndex3};
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    // Unformatted output writes exactly the bytes of the field. An empty field still gets its
    // separator, so a line has five columns, and a tab cannot occur inside a field because reading
    // a record rejects the bytes 0x09 to 0x0D.
    ostrOut.write(aFields[i].data(), static_cast<std::streamsize>(aFields[i].size()));
    ostrOut.put(i + 1 < aFields.size() ? '\t' : '\n');
  }
}

void writeRecords(std::ostream& ostrOut, const KorvelIndexFile& file, RecordRange range) {
  for (std::uint32_t k = range.ulFirst; k < range.ulEnd; ++k) {
    writeRecord(ostrOut, file.record(k));
  }
}

// The unit is kept apart from the value so that the digits line up whether or not a unit follows.
struct StatsLine {
  std::string_view istrLabel;
  std::string strValue;
  std::string_view istrUnit;
};

// Makes a single pass over the records, then lays the figures out as a table.
void writeStats(std::ostream& ostrOut, const KorvelIndexFile& file) {
  const std::uint32_t ulCount = file.count();
  std::uint32_t ulDistinct = 0;
  std::uint32_t ulRepeated = 0;
  std::size_t ulShortest = SIZE_MAX;
  std::size_t ulLongest = 0;
  std::uint64_t ullRecordBytes = 0;
  std::unordered_set<std::string_view> setBooks;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    // Equal keywords are adjacent: a new run begins where the keyword changes.
    if (k == 0 || file.keyword(k) != file.keyword(k - 1)) {
      ++ulDistinct;
    } else if (k == 1 || file.keyword(k - 1) != file.keyword(k - 2)) {
      // Counts a run once, at its second record. For the keywords A A A B, k = 1 counts A, k = 2
      // does not because records 0 and 1 are already equal, and the result is 2 distinct and 1
      // repeated.
      ++ulRepeated;
    }
    // The length includes the blanks that end the fields but not the header or offset table, so
    // the mean is not the file size divided by the count.
    const std::size_t ulLength = file.recordBytes(k).size();
    ulShortest = std::min(ulShortest, ulLength);
    ulLongest = std::max(ulLongest, ulLength);
    ullRecordBytes += ulLength;
    // Records without a book add nothing to the number of distinct books. The set holds views into
    // the file's bytes, not copies.
    if (const std::string_view istrBook = file.record(k).istrBook; !istrBook.empty()) {
      setBooks.insert(istrBook);
    }
  }
  std::vector<StatsLine> vecLines = {
      {"records", std::to_string(ulCount), ""},
      {"distinct keywords", std::to_string(ulDistinct), ""},
      {"keywords held more than once", std::to_string(ulRepeated), ""},
      {"distinct books", std::to_string(setBooks.size()), ""},
      {"file size", std::to_string(file.bytes().size()), " bytes"},
  };
  // Without records the shortest length is still SIZE_MAX and the mean would divide by zero, so
  // dashes are printed.
  if (ulCount == 0) {
    vecLines.push_back({"shortest record", "-", ""});
    vecLines.push_back({"longest record", "-", ""});
    vecLines.push_back({"mean record", "-", ""});
  } else {
    std::array<char, 32> aMean{};
    std::snprintf(aMean.data(), aMean.size(), "%.1f", static_cast<double>(ullRecordBytes) / ulCount);
    vecLines.push_back({"shortest record", std::to_string(ulShortest), " bytes"});
    vecLines.push_back({"longest record", std::to_string(ulLongest), " bytes"});
    vecLines.push_back({"mean record", aMean.data(), " bytes"});
  }
  // Both widths must be known before the first line is printed, hence two loops.
  std::size_t ulLabelWidth = 0;
  std::size_t ulValueWidth = 0;
  for (const StatsLine& line : vecLines) {
    ulLabelWidth = std::max(ulLabelWidth, line.istrLabel.size());
    ulValueWidth = std::max(ulValueWidth, line.strValue.size());
  }
  for (const StatsLine& line : vecLines) {
    // Labels are padded on the right and values on the left. The longest label has 28 characters,
    // so "records" with 7 is followed by 28 - 7 + 2 = 23 blanks before the value column.
    ostrOut << line.istrLabel << std::string(ulLabelWidth - line.istrLabel.size() + 2, ' ')
            << std::string(ulValueWidth - line.strValue.size(), ' ') << line.strValue << line.istrUnit << '\n';
  }
}

// The exit status of a command on a valid file.
int runOn(const Invocation& invocation, const KorvelIndexFile& file, std::ostream& ostrOut) {
  // Relies on korvelIndex having checked that a command is present and that get has its keyword;
  // neither is tested again here.
  const std::string_view istrCommand = *invocation.istrCommand;
  if (istrCommand == "get") {
    const std::string_view istrKeyword = invocation.vecOperands[0];
    const RecordRange range = invocation.fPrefix ? file.findPrefix(istrKeyword) : file.find(istrKeyword);
    writeRecords(ostrOut, file, range);
    return range.empty() ? kNegative : kSuccess;
  }
  if (istrCommand == "dump") {
    writeRecords(ostrOut, file, {0, file.count()});
  } else if (istrCommand == "stats") {
    writeStats(ostrOut, file);
  }
  return kSuccess;
}

}  // namespace

int korvelIndex(int argc, const char* const* argv, std::ostream& ostrOut, std::ostream& ostrErr) {
  Invocation invocation;
  bool fOptionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view istrArg = argv[i];
    // A lone "-" and an empty argument count as operands, so an empty KEYWORD can be given.
    // Options may stand before or after the command until "--" ends them.
    if (fOptionsEnded || istrArg.size() < 2 || istrArg[0] != '-') {
      if (invocation.istrCommand) {
        invocation.vecOperands.push_back(istrArg);
      } else {
        invocation.istrCommand = istrArg;
      }
    } else if (istrArg == "--") {
      fOptionsEnded = true;
    } else if (istrArg == "--help") {
      // Help and version answer at once, so arguments after them are not looked at, while an
      // unknown option before them is still an error.
      ostrOut << kUsage << '\n' << kHelp;
      return finished(ostrOut, ostrErr, kSuccess);
    } else if (istrArg == "--version") {
      ostrOut << kProgram << ' ' << KORVEL_VERSION << '\n';
      return finished(ostrOut, ostrErr, kSuccess);
    } else if (istrArg == "--prefix") {
      invocation.fPrefix = true;
    } else {
      return usageError(ostrErr, "unknown option '" + std::string(istrArg) + "'");
    }
  }

  if (!invocation.istrCommand) {
    return usageError(ostrErr, "no command given");
  }
  const std::string strCommand(*invocation.istrCommand);
  // The number of operands the command requires; one more is allowed, and that one is FILE.
  std::size_t ulKeywords = 0;
  if (strCommand == "get") {
    ulKeywords = 1;
  } else if (strCommand != "dump" && strCommand != "check" && strCommand != "stats") {
    return usageError(ostrErr, "unknown command '" + strCommand + "'");
  }
  if (invocation.fPrefix && strCommand != "get") {
    return usageError(ostrErr, "--prefix belongs to get, not to " + strCommand);
  }
  if (invocation.vecOperands.size() < ulKeywords) {
    return usageError(ostrErr, strCommand + " needs a KEYWORD");
  }
  if (invocation.vecOperands.size() > ulKeywords + 1) {
    return usageError(ostrErr, "too many arguments for " + strCommand);
  }

  // With "get KEY a.ndx" there are 2 operands against 1 keyword, so the last is the path; with
  // "get KEY" the default applies.
  const std::string strPath(invocation.vecOperands.size() > ulKeywords ? invocation.vecOperands.back()
                                                                        : std::string_view(kDefaultFile));
  try {
    const KorvelIndexFile file = KorvelIndexFile::openFile(strPath);
    // runOn has written its output before finished flushes it, and the file stays open throughout,
    // as the views being printed need its bytes.
    return finished(ostrOut, ostrErr, runOn(invocation, file, ostrOut));
  } catch (const IndexError& error) {
    ostrErr << kProgram << ": " << strPath << ": " << error.what() << '\n';
    // An invalid file is an answer for check, status 1, but a failure for the other commands,
    // where 1 from get means that nothing was found. An unreadable file gives 2 for check as well.
    const bool fVerdict = strCommand == "check" && error.kind() == IndexError::Kind::invalid;
    return fVerdict ? kNegative : kError;
  } catch (const std::bad_alloc&) {
    ostrErr << kProgram << ": " << strPath << ": out of memory\n";
    return kError;
  }
}
