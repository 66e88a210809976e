#include "KorvelIndexCommand.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Cp850.hpp"
#include "KorvelIndexFile.hpp"
#include "KorvelLint.hpp"
#include "MappingFaults.hpp"

using korvel::IndexError;
using korvel::IndexRecord;
using korvel::KorvelIndexFile;
using korvel::RecordRange;

namespace {

constexpr std::string_view kProgram = "KorvelIndex";
constexpr const char* kDefaultFile = "kz.ndx";

constexpr int kSuccess = 0;
constexpr int kNegative = 1;  // nothing found, or an invalid file for check
constexpr int kError = 2;

constexpr std::string_view kUsage =
    "Usage: KorvelIndex [--encoding=cp850] get [--prefix] KEYWORD|- [FILE]\n"
    "       KorvelIndex [--encoding=cp850] dump [FILE]\n"
    "       KorvelIndex check [FILE]\n"
    "       KorvelIndex stats [FILE]\n"
    "       KorvelIndex lint [--werror] [-w] FILE...\n";

constexpr std::string_view kHelp =
    "Looks up, lists and checks a lookup index file written by KorvelPrepare.\n"
    "FILE defaults to kz.ndx in the current directory.\n"
    "\n"
    "  get KEYWORD [FILE]           print the records whose keyword is KEYWORD\n"
    "  get --prefix KEYWORD [FILE]  print the records whose keyword begins with KEYWORD\n"
    "  get [--prefix] - [FILE]      the same for each line of standard input, in turn\n"
    "  dump [FILE]                  print every record in file order\n"
    "  check [FILE]                 print nothing for a valid file, else its first problem\n"
    "  stats [FILE]                 print counts and sizes\n"
    "  lint [OPTIONS] FILE...       check index source files for faults and slips\n"
    "  --encoding=cp850             take keywords as UTF-8 and look them up in code\n"
    "                               page 850; print fields in UTF-8 (also\n"
    "                               --encoding cp850, the name in any case)\n"
    "  -h, --help                   print this help\n"
    "  --version                    print the version\n"
    "\n"
    "A record is printed as one line: keyword, book and index words 1 to 3,\n"
    "separated by tabs. Use -- before a KEYWORD that begins with '-'.\n"
    "\n"
    "get checks only the records it reads; dump, check and stats check the\n"
    "whole file first.\n"
    "\n"
    "get - names each keyword it does not find on standard error.\n"
    "\n"
    "Exit status: get 0 found (every keyword, with -), 1 nothing found;\n"
    "check 0 valid, 1 invalid; 2 for an unreadable or invalid file, a keyword\n"
    "that cannot be converted, or a bad command line.\n";

struct Invocation {
  std::optional<std::string_view> istrCommand;
  bool fPrefix = false;
  bool fCp850 = false;  // keywords typed and fields printed in UTF-8
  std::vector<std::string_view> vecOperands;
};

struct Streams {
  std::istream& istrIn;
  std::ostream& ostrOut;
  std::ostream& ostrErr;
};

// A command runs on an opened index and returns its exit status; it may throw
// IndexError.
using Runner = int (*)(const Invocation&, const KorvelIndexFile&, const Streams&);

struct Command {
  std::string_view istrName;
  std::size_t ulKeywords;  // operands before FILE
  bool fValidate;          // the whole file is checked before it runs
  Runner run;
};

int usageError(std::ostream& ostrErr, const std::string& strProblem) {
  ostrErr << kProgram << ": " << strProblem << '\n'
          << kUsage << "Try '" << kProgram << " --help' for more information.\n";
  return kError;
}

// Everything written must reach its target: a full disk or a closed pipe is
// an error, not a result.
int finished(std::ostream& ostrOut, std::ostream& ostrErr, int iStatus) {
  ostrOut.flush();
  if (!ostrOut) {
    ostrErr << kProgram << ": cannot write the output\n";
    return kError;
  }
  return iStatus;
}

void writeRecord(std::ostream& ostrOut, const IndexRecord& record, bool fCp850) {
  const korvel::format::RecordFields aFields = record.fields();
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (fCp850) {
      ostrOut << utf8FromCp850(aFields[i]);
    } else {
      ostrOut.write(aFields[i].data(), static_cast<std::streamsize>(aFields[i].size()));
    }
    ostrOut.put(i + 1 < aFields.size() ? '\t' : '\n');
  }
}

void writeRecords(std::ostream& ostrOut, const KorvelIndexFile& file, RecordRange range, bool fCp850) {
  for (std::uint32_t k = range.ulFirst; k < range.ulEnd; ++k) {
    writeRecord(ostrOut, file.record(k), fCp850);
  }
}

struct StatsLine {
  std::string_view istrLabel;
  std::string strValue;
  std::string_view istrUnit;
};

int runStats(const Invocation&, const KorvelIndexFile& file, const Streams& streams) {
  std::ostream& ostrOut = streams.ostrOut;
  const std::uint32_t ulCount = file.count();
  std::uint32_t ulDistinct = 0;
  std::uint32_t ulRepeated = 0;
  std::size_t ulShortest = SIZE_MAX;
  std::size_t ulLongest = 0;
  std::uint64_t ullRecordBytes = 0;
  std::unordered_set<std::string_view> setBooks;
  // Equal keywords are adjacent: a new run begins where the keyword changes,
  // and a run is counted as repeated at its second record.
  std::string_view istrPrevious;
  std::uint32_t ulRun = 0;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const IndexRecord record = file.record(k);
    const std::size_t ulRecordSize = korvel::format::recordSize(record.fields());
    ulRun = k > 0 && record.istrKeyword == istrPrevious ? ulRun + 1 : 1;
    ulDistinct += ulRun == 1 ? 1 : 0;
    ulRepeated += ulRun == 2 ? 1 : 0;
    istrPrevious = record.istrKeyword;
    ulShortest = std::min(ulShortest, ulRecordSize);
    ulLongest = std::max(ulLongest, ulRecordSize);
    ullRecordBytes += ulRecordSize;
    if (!record.istrBook.empty()) {
      setBooks.insert(record.istrBook);
    }
  }
  std::vector<StatsLine> vecLines = {
      {"records", std::to_string(ulCount), ""},
      {"distinct keywords", std::to_string(ulDistinct), ""},
      {"keywords held more than once", std::to_string(ulRepeated), ""},
      {"distinct books", std::to_string(setBooks.size()), ""},
      {"file size", std::to_string(file.bytes().size()), " bytes"},
  };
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
  std::size_t ulLabelWidth = 0;
  std::size_t ulValueWidth = 0;
  for (const StatsLine& line : vecLines) {
    ulLabelWidth = std::max(ulLabelWidth, line.istrLabel.size());
    ulValueWidth = std::max(ulValueWidth, line.strValue.size());
  }
  for (const StatsLine& line : vecLines) {
    ostrOut << line.istrLabel << std::string(ulLabelWidth - line.istrLabel.size() + 2, ' ')
            << std::string(ulValueWidth - line.strValue.size(), ' ') << line.strValue << line.istrUnit << '\n';
  }
  return kSuccess;
}

// Looks up one keyword, as typed, and prints its records; placeName says
// where the keyword came from, for a message about it.
template <class PlaceName>
int lookUp(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams,
           std::string_view istrTyped, PlaceName placeName) {
  std::string strConverted;
  if (invocation.fCp850) {
    try {
      strConverted = cp850FromUtf8(istrTyped);
    } catch (const std::invalid_argument& error) {
      streams.ostrErr << kProgram << ": " << placeName() << ": " << error.what() << '\n';
      return kError;
    }
    istrTyped = strConverted;
  }
  const RecordRange range = invocation.fPrefix ? file.findPrefix(istrTyped) : file.find(istrTyped);
  writeRecords(streams.ostrOut, file, range, invocation.fCp850);
  return range.empty() ? kNegative : kSuccess;
}

// One keyword, or with "-" each line of standard input in turn; the status
// is the worst of their statuses.
int runGet(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams) {
  const std::string_view istrKeyword = invocation.vecOperands[0];
  if (istrKeyword != "-") {
    return lookUp(invocation, file, streams, istrKeyword, [] { return std::string("keyword"); });
  }
  int iStatus = kSuccess;
  std::string strLine;
  for (std::uint64_t ullLine = 1; std::getline(streams.istrIn, strLine); ++ullLine) {
    // Keywords hold no carriage return; it is the line end of a DOS text file.
    if (!strLine.empty() && strLine.back() == '\r') {
      strLine.pop_back();
    }
    const auto placeName = [ullLine] { return "standard input, line " + std::to_string(ullLine); };
    const int iLineStatus = lookUp(invocation, file, streams, strLine, placeName);
    if (iLineStatus == kNegative) {
      streams.ostrErr << kProgram << ": " << placeName() << ": '" << strLine << "' not found\n";
    }
    iStatus = std::max(iStatus, iLineStatus);
  }
  if (streams.istrIn.bad()) {
    streams.ostrErr << kProgram << ": cannot read the standard input\n";
    return kError;
  }
  return iStatus;
}

int runDump(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams) {
  writeRecords(streams.ostrOut, file, {0, file.count()}, invocation.fCp850);
  return kSuccess;
}

// The whole file was checked before: it is valid.
int runCheck(const Invocation&, const KorvelIndexFile&, const Streams&) { return kSuccess; }

// get reads only the records it looks up; the others read, or check, all.
constexpr std::array<Command, 4> kCommands = {{
    {"get", 1, false, runGet},
    {"dump", 0, true, runDump},
    {"check", 0, true, runCheck},
    {"stats", 0, true, runStats},
}};

// The options; a long option without a letter of its own is known by one of
// these values, above every letter.
enum : int { kOptionVersion = 256, kOptionPrefix, kOptionEncoding };

constexpr std::array<option, 5> kLongOptions = {{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptionVersion},
    {"prefix", no_argument, nullptr, kOptionPrefix},
    {"encoding", required_argument, nullptr, kOptionEncoding},
    {nullptr, 0, nullptr, 0},
}};

// A leading '-' hands operands over in order, wherever options stand among
// them (and whatever POSIXLY_CORRECT says); ':' tells a missing value apart
// from an unknown option.
constexpr const char* kShortOptions = "-:h";

std::string lowerCase(std::string_view istrText) {
  std::string str(istrText);
  std::transform(str.begin(), str.end(), str.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return str;
}

// What is wrong with the option getopt_long refused: the C libraries tell
// which one, and how, each a little differently.
std::string refusedOption(int iResult, const std::vector<char*>& vecArgv) {
  const auto itEnd = kLongOptions.end() - 1;
  const auto itLong = std::find_if(kLongOptions.begin(), itEnd, [](const option& opt) { return opt.val == optopt; });
  if (optopt != 0 && itLong != itEnd) {
    const std::string strName = "--" + std::string(itLong->name);
    return itLong->has_arg == required_argument && iResult == ':' ? "option '" + strName + "' needs a value"
                                                                  : "option '" + strName + "' takes no value";
  }
  if (optopt != 0) {
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  }
  return "unknown option '" + std::string(vecArgv[optind - 1]) + "'";
}

// Whether a file begins as text does: its first bytes (up to eight, at least
// one) are printable, blanks or line ends. An index file begins with its
// record count, whose high bytes are zero in any index of under 16 million
// records.
bool beginsAsText(const std::string& strPath) {
  std::ifstream ifstr(strPath, std::ios::binary);
  std::array<char, 8> aBytes{};
  ifstr.read(aBytes.data(), aBytes.size());
  const auto ulRead = static_cast<std::size_t>(ifstr.gcount());
  return ulRead > 0 && std::all_of(aBytes.begin(), aBytes.begin() + ulRead, [](char ch) {
           const auto uch = static_cast<unsigned char>(ch);
           return (uch >= 0x20 && uch != 0x7F) || uch == '\t' || uch == '\n' || uch == '\r';
         });
}

}  // namespace

int korvelIndex(int argc, const char* const* argv, std::ostream& ostrOut, std::ostream& ostrErr) {
  return korvelIndex(argc, argv, std::cin, ostrOut, ostrErr);
}

int korvelIndex(int argc, const char* const* argv, std::istream& istrIn, std::ostream& ostrOut,
                std::ostream& ostrErr) {
  if (argc > 1 && std::string_view(argv[1]) == "lint") {
    return korvelLint(argc - 2, argv + 2, ostrOut, ostrErr);
  }
  // getopt_long may reorder what it is given: it gets copies, and starts
  // afresh for each call (optind 0).
  std::vector<std::string> vecArgs(argv, argv + argc);
  std::vector<char*> vecArgv;
  for (std::string& strArg : vecArgs) {
    vecArgv.push_back(strArg.data());
  }
  vecArgv.push_back(nullptr);
  optind = 0;
  opterr = 0;
  Invocation invocation;
  std::vector<std::string_view> vecWords;
  int iOption = 0;
  while ((iOption = getopt_long(argc, vecArgv.data(), kShortOptions, kLongOptions.data(), nullptr)) != -1) {
    switch (iOption) {
      case 1:
        vecWords.emplace_back(optarg);
        break;
      case 'h':
        ostrOut << kUsage << '\n' << kHelp;
        return finished(ostrOut, ostrErr, kSuccess);
      case kOptionVersion:
        ostrOut << kProgram << ' ' << KORVEL_INDEX_VERSION_STRING << '\n';
        return finished(ostrOut, ostrErr, kSuccess);
      case kOptionPrefix:
        invocation.fPrefix = true;
        break;
      case kOptionEncoding:
        if (lowerCase(optarg) != "cp850") {
          return usageError(ostrErr, "unknown encoding '" + std::string(optarg) + "'; cp850 is the one known");
        }
        invocation.fCp850 = true;
        break;
      default:
        return usageError(ostrErr, refusedOption(iOption, vecArgv));
    }
  }
  // Everything after "--" is an operand.
  vecWords.insert(vecWords.end(), vecArgv.begin() + optind, vecArgv.end() - 1);
  if (!vecWords.empty()) {
    invocation.istrCommand = vecWords.front();
    invocation.vecOperands.assign(vecWords.begin() + 1, vecWords.end());
  }

  if (!invocation.istrCommand) {
    return usageError(ostrErr, "no command given");
  }
  const std::string strCommand(*invocation.istrCommand);
  const auto itCommand = std::find_if(kCommands.begin(), kCommands.end(),
                                      [&](const Command& command) { return command.istrName == strCommand; });
  if (itCommand == kCommands.end()) {
    return usageError(ostrErr, "unknown command '" + strCommand + "'");
  }
  const Command& command = *itCommand;
  if (invocation.fPrefix && strCommand != "get") {
    return usageError(ostrErr, "--prefix belongs to get, not to " + strCommand);
  }
  if (invocation.vecOperands.size() < command.ulKeywords) {
    return usageError(ostrErr, strCommand + " needs a KEYWORD");
  }
  if (invocation.vecOperands.size() > command.ulKeywords + 1) {
    return usageError(ostrErr, "too many arguments for " + strCommand);
  }

  const std::string strPath(invocation.vecOperands.size() > command.ulKeywords ? invocation.vecOperands.back()
                                                                              : std::string_view(kDefaultFile));
  try {
    const KorvelIndexFile file = KorvelIndexFile::openFile(strPath);
    mappingFaults::watch(strPath, file.bytes());
    if (command.fValidate) {
      file.validate();
    }
    return finished(ostrOut, ostrErr, command.run(invocation, file, {istrIn, ostrOut, ostrErr}));
  } catch (const IndexError& error) {
    ostrErr << kProgram << ": " << strPath << ": " << error.what() << '\n';
    if (error.kind() == IndexError::Kind::invalid && beginsAsText(strPath)) {
      ostrErr << kProgram << ": " << strPath << " looks like an index source file, which 'KorvelIndex lint' "
              << "checks; KorvelPrepare makes kz.ndx from such files\n";
    }
    const bool fVerdict = strCommand == "check" && error.kind() == IndexError::Kind::invalid;
    return fVerdict ? kNegative : kError;
  } catch (const std::bad_alloc&) {
    ostrErr << kProgram << ": " << strPath << ": out of memory\n";
    return kError;
  }
}
