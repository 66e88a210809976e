#include "KorvelIndexCommand.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ByteString.hpp"
#include "CommandLine.hpp"
#include "ConsoleTarget.hpp"
#include "Cp850.hpp"
#include "ExitStatus.hpp"
#include "IndexFileName.hpp"
#include "KorvelIndexFile.hpp"
#include "KorvelConvert.hpp"
#include "KorvelImport.hpp"
#include "KorvelLint.hpp"
#include "MappingFaults.hpp"

using cli::Command;
using cli::CommandLine;
using cli::Invocation;
using cli::Streams;
using cli::kEncoding;
using cli::kOutput;
using cli::kPrefix;
using cli::kQuietWarnings;
using cli::kWerror;
using exitStatus::kError;
using exitStatus::kNegative;
using exitStatus::kSuccess;
using korvel::IndexError;
using korvel::IndexRecord;
using korvel::KorvelIndexFile;
using korvel::RecordRange;

namespace {

constexpr ByteView kProgram = "KorvelIndex";

constexpr ByteView kUsage =
    "Usage: KorvelIndex [--encoding=cp850] get [--prefix] KEYWORD|- [FILE]\n"
    "       KorvelIndex [--encoding=cp850] dump [FILE]\n"
    "       KorvelIndex check [FILE]\n"
    "       KorvelIndex stats [FILE]\n"
    "       KorvelIndex lint [--werror] [-w] FILE...\n"
    "       KorvelIndex convert [-o OUT] FILE\n"
    "       KorvelIndex import objects.inv|devhelp|ctags FILE... [-o OUT]\n";

constexpr ByteView kHelp =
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
    "  --werror                     lint: warnings count as errors for the exit status\n"
    "  -w, --quiet-warnings         lint: look for errors only\n"
    "  convert [-o OUT] FILE        write a source saved in UTF-8 or UTF-16 in code\n"
    "                               page 850\n"
    "  import FORMAT FILE...        write a source of the keywords of Sphinx\n"
    "                               inventories (objects.inv), devhelp books\n"
    "                               (devhelp) or ctags tags files (ctags)\n"
    "  -o, --output=OUT             convert, import: write OUT, replacing it whole,\n"
    "                               instead of standard output\n"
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
    "check 0 valid, 1 invalid; lint 0 without errors, 1 with errors; convert and\n"
    "import 0 all kept, 1 something left out; 2 for an unreadable or invalid file,\n"
    "a keyword that cannot be converted, or a bad command line.\n";

constexpr ByteView kLintUsage = "Usage: KorvelIndex lint [--werror] [-w|--quiet-warnings] [--] FILE...\n";
constexpr ByteView kConvertUsage = "Usage: KorvelIndex convert [-o OUT] [--] FILE\n";
constexpr ByteView kImportUsage = "Usage: KorvelIndex import objects.inv|devhelp|ctags [-o OUT] [--] FILE...\n";

// A bad command line: what is wrong and how the command, or the program, is
// used.
int usageError(std::ostream& ostrErr, const Command* pCommand, ByteView istrProblem) {
  if (pCommand != nullptr && !pCommand->istrUsage.empty()) {
    ostrErr << kProgram << ": " << pCommand->istrName << ": " << istrProblem << '\n' << pCommand->istrUsage;
  } else {
    ostrErr << kProgram << ": " << istrProblem << '\n'
            << kUsage << "Try '" << kProgram << " --help' for more information.\n";
  }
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

// Whether a file begins as text does: its first bytes (up to eight, at least
// one) are printable, blanks or line ends. An index file begins with its
// record count, whose high bytes are zero in any index of under 16 million
// records.
bool beginsAsText(const ByteString& istrPath) {
  std::ifstream ifstr(istrPath, std::ios::binary);
  std::array<char, 8> aBytes{};
  ifstr.read(aBytes.data(), aBytes.size());
  const auto zRead = static_cast<std::size_t>(ifstr.gcount());
  return zRead > 0 && std::all_of(aBytes.begin(), aBytes.begin() + zRead, [](char ch) {
           const auto uch = static_cast<unsigned char>(ch);
           return (uch >= 0x20 && uch != 0x7F) || uch == '\t' || uch == '\n' || uch == '\r';
         });
}


// A field in UTF-8 under --encoding, and on a terminal with its control
// characters shown; otherwise as the file holds it.
void writeField(const Streams& streams, ByteView istrField, bool fCp850) {
  if (!fCp850 && !streams.fTerminal) {
    streams.ostrOut.write(istrField.data(), static_cast<std::streamsize>(istrField.size()));
    return;
  }
  const ByteString istrText = fCp850 ? utf8FromCp850(istrField) : ByteString(istrField);
  streams.ostrOut << (streams.fTerminal ? showControls(istrText) : istrText);
}

void writeRecord(const Streams& streams, const IndexRecord& record, bool fCp850) {
  const korvel::format::RecordFields aFields = record.fields();
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    writeField(streams, aFields[i], fCp850);
    streams.ostrOut.put(i + 1 < aFields.size() ? '\t' : '\n');
  }
}

void writeRecordLines(const Streams& streams, const KorvelIndexFile& file, RecordRange range, bool fCp850) {
  for (std::uint32_t k = range.ulFirst; k < range.ulEnd; ++k) {
    writeRecord(streams, file.record(k), fCp850);
  }
}

struct StatsLine {
  ByteView istrLabel;
  ByteString istrValue;
  ByteView istrUnit;
};

// The lines of stats: the counts of the file's records, then their sizes.
std::vector<StatsLine> statsOf(const KorvelIndexFile& file) {
  const std::uint32_t ulCount = file.count();
  std::uint32_t ulDistinct = 0;
  std::uint32_t ulRepeated = 0;
  std::size_t zShortest = SIZE_MAX;
  std::size_t zLongest = 0;
  std::uint64_t ullRecordBytes = 0;
  std::unordered_set<ByteView> setBooks;
  // Equal keywords are adjacent: a new run begins where the keyword changes,
  // and a run is counted as repeated at its second record.
  ByteView istrPrevious;
  std::uint32_t ulRun = 0;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const IndexRecord record = file.record(k);
    const std::size_t zRecordSize = korvel::format::recordSize(record.fields());
    ulRun = k > 0 && record.istrKeyword == istrPrevious ? ulRun + 1 : 1;
    ulDistinct += ulRun == 1 ? 1 : 0;
    ulRepeated += ulRun == 2 ? 1 : 0;
    istrPrevious = record.istrKeyword;
    zShortest = std::min(zShortest, zRecordSize);
    zLongest = std::max(zLongest, zRecordSize);
    ullRecordBytes += zRecordSize;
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
    vecLines.push_back({"shortest record", std::to_string(zShortest), " bytes"});
    vecLines.push_back({"longest record", std::to_string(zLongest), " bytes"});
    vecLines.push_back({"mean record", aMean.data(), " bytes"});
  }
  return vecLines;
}

// The lines of stats, labels to the left and values to the right.
int runStats(const Invocation&, const KorvelIndexFile& file, const Streams& streams) {
  const std::vector<StatsLine> vecLines = statsOf(file);
  std::size_t zLabelWidth = 0;
  std::size_t zValueWidth = 0;
  for (const StatsLine& statsLine : vecLines) {
    zLabelWidth = std::max(zLabelWidth, statsLine.istrLabel.size());
    zValueWidth = std::max(zValueWidth, statsLine.istrValue.size());
  }
  for (const StatsLine& statsLine : vecLines) {
    streams.ostrOut << statsLine.istrLabel << ByteString(zLabelWidth - statsLine.istrLabel.size() + 2, ' ')
                    << ByteString(zValueWidth - statsLine.istrValue.size(), ' ') << statsLine.istrValue
                    << statsLine.istrUnit << '\n';
  }
  return kSuccess;
}

// Looks up one keyword, as typed, and prints its records; placeName says
// where the keyword came from, for a message about it.
template <class PlaceName>
int lookUp(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams,
           ByteView istrTyped, PlaceName placeName) {
  ByteString istrConverted;
  if (invocation.has(kEncoding)) {
    try {
      istrConverted = cp850FromUtf8(istrTyped);
    } catch (const std::invalid_argument& error) {
      streams.ostrErr << kProgram << ": " << placeName() << ": " << error.what() << '\n';
      return kError;
    }
    istrTyped = istrConverted;
  }
  const RecordRange range = invocation.has(kPrefix) ? file.findPrefix(istrTyped) : file.find(istrTyped);
  writeRecordLines(streams, file, range, invocation.has(kEncoding));
  return range.empty() ? kNegative : kSuccess;
}

// One keyword, or with "-" each line of standard input in turn; the status
// is the worst of their statuses.
int runGet(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams) {
  const ByteView istrKeyword = invocation.vecOperands[0];
  if (istrKeyword != "-") {
    return lookUp(invocation, file, streams, istrKeyword, [] { return ByteString("keyword"); });
  }
  int iStatus = kSuccess;
  ByteString istrLine;
  for (std::uint64_t ullLine = 1; std::getline(streams.instrIn, istrLine); ++ullLine) {
    // Keywords hold no carriage return; it is the line end of a DOS text file.
    if (!istrLine.empty() && istrLine.back() == '\r') {
      istrLine.pop_back();
    }
    const auto placeName = [ullLine] { return "standard input, line " + std::to_string(ullLine); };
    const int iLineStatus = lookUp(invocation, file, streams, istrLine, placeName);
    if (iLineStatus == kNegative) {
      streams.ostrErr << kProgram << ": " << placeName() << ": '" << istrLine << "' not found\n";
    }
    iStatus = std::max(iStatus, iLineStatus);
  }
  if (streams.instrIn.bad()) {
    streams.ostrErr << kProgram << ": cannot read the standard input\n";
    return kError;
  }
  return iStatus;
}

int runDump(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams) {
  writeRecordLines(streams, file, {0, file.count()}, invocation.has(kEncoding));
  return kSuccess;
}

// The whole file was checked before: it is valid.
int runCheck(const Invocation&, const KorvelIndexFile&, const Streams&) { return kSuccess; }

// A command run on an opened index.
using IndexRunner = int (*)(const Invocation&, const KorvelIndexFile&, const Streams&);

// How much of the index is checked before the command runs, and what an
// invalid file means to it.
enum class Check {
  read,     // only the records it reads; an invalid file is an error
  whole,    // the whole file first; an invalid file is an error
  verdict,  // the whole file first; an invalid file is the answer "no"
};

// Opens the index, FILE or kz.ndx here, checks it as eCheck says and runs
// the command on it.
int runOnIndex(const Invocation& invocation, const Streams& streams, IndexRunner runIndex, Check eCheck) {
  const bool fNamed = invocation.vecOperands.size() == invocation.pCommand->zMaxOperands;
  const ByteString istrPath(fNamed ? ByteView(invocation.vecOperands.back()) : ByteView(kIndexFileName));
  try {
    mappingFaults::watchOpening(istrPath);
    const KorvelIndexFile file = KorvelIndexFile::openFile(istrPath);
    mappingFaults::watchBytes(file.bytes());
    if (eCheck != Check::read) {
      file.validate();
    }
    return runIndex(invocation, file, streams);
  } catch (const IndexError& error) {
    streams.ostrErr << kProgram << ": " << istrPath << ": " << error.what() << '\n';
    if (error.kind() == IndexError::Kind::invalid && beginsAsText(istrPath)) {
      streams.ostrErr << kProgram << ": " << istrPath << " looks like an index source file, which 'KorvelIndex lint' "
                      << "checks; KorvelPrepare makes kz.ndx from such files\n";
    }
    return eCheck == Check::verdict && error.kind() == IndexError::Kind::invalid ? kNegative : kError;
  } catch (const std::bad_alloc&) {
    streams.ostrErr << kProgram << ": " << istrPath << ": out of memory\n";
    return kError;
  }
}

template <IndexRunner runIndex, Check eCheck>
int onIndex(const Invocation& invocation, const Streams& streams) {
  return runOnIndex(invocation, streams, runIndex, eCheck);
}

int runLint(const Invocation& invocation, const Streams& streams) {
  const LintOptions options{invocation.has(kWerror), invocation.has(kQuietWarnings), invocation.vecOperands,
                            streams.fTerminal};
  return lintFiles(options, streams.ostrOut, streams.ostrErr);
}

int runConvert(const Invocation& invocation, const Streams& streams) {
  return convertFile(invocation.vecOperands[0].c_str(), invocation.output(), streams.ostrOut, streams.ostrErr);
}

int runImport(const Invocation& invocation, const Streams& streams) {
  const ByteString& istrFormat = invocation.vecOperands[0];
  if (!isImportFormat(istrFormat)) {
    return usageError(streams.ostrErr, invocation.pCommand,
                      "unknown format '" + istrFormat + "'; objects.inv, devhelp and ctags are known");
  }
  return importFiles(istrFormat, std::span(invocation.vecOperands).subspan(1), invocation.output(), streams.ostrOut,
                     streams.ostrErr);
}

// The options of get and dump are taken by check and stats too, which need
// none of them.
constexpr unsigned kIndexOptions = kEncoding;

constexpr std::array<Command, 7> kCommands = {{
    {"get", kIndexOptions | kPrefix, 1, 2, "get needs a KEYWORD", "", onIndex<runGet, Check::read>},
    {"dump", kIndexOptions, 0, 1, "", "", onIndex<runDump, Check::whole>},
    {"check", kIndexOptions, 0, 1, "", "", onIndex<runCheck, Check::verdict>},
    {"stats", kIndexOptions, 0, 1, "", "", onIndex<runStats, Check::whole>},
    {"lint", kWerror | kQuietWarnings, 1, SIZE_MAX, "no FILE given", kLintUsage, runLint},
    {"convert", kOutput, 1, 1, "no FILE given", kConvertUsage, runConvert},
    {"import", kOutput, 2, SIZE_MAX, "import needs a FORMAT and a FILE", kImportUsage, runImport},
}};
}  // namespace

int korvelIndex(int argc, const char* const* argv, std::istream& instrIn, std::ostream& ostrOut,
                std::ostream& ostrErr, bool fTerminal) {
  const CommandLine commandLine = parseCommandLine(argc, argv, kCommands);
  switch (commandLine.eAction) {
    case CommandLine::Action::help:
      ostrOut << kUsage << '\n' << kHelp;
      return finished(ostrOut, ostrErr, kSuccess);
    case CommandLine::Action::version:
      ostrOut << kProgram << ' ' << KORVEL_INDEX_VERSION_STRING << '\n';
      return finished(ostrOut, ostrErr, kSuccess);
    case CommandLine::Action::problem:
      return usageError(ostrErr, commandLine.invocation.pCommand, commandLine.istrProblem);
    case CommandLine::Action::run:
      break;
  }
  const Invocation& invocation = commandLine.invocation;
  return finished(ostrOut, ostrErr, invocation.pCommand->run(invocation, {instrIn, ostrOut, ostrErr, fTerminal}));
}
