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
using cli::kLimit;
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
    "       KorvelIndex [--encoding=cp850] search [--limit N] QUERY|- [FILE]\n"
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
    "  search QUERY [FILE]          print the records of the keywords QUERY most\n"
    "                               likely means, best first (see below)\n"
    "  search - [FILE]              the same for each line of standard input, in turn\n"
    "  --limit N                    search: at most N keywords (default 20, 0 for all)\n"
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
    "get - names each keyword it does not find on standard error; get names the\n"
    "keyword search finds first when it finds nothing (\"did you mean\").\n"
    "\n"
    "search folds case, drops accents and spells a, o and u with umlaut and the\n"
    "sharp s as ae, oe, ue and ss. It ranks, best first: the exact bytes; equal\n"
    "with case folded; equal folded; keywords that begin with QUERY (exactly,\n"
    "case folded, folded); keywords with a word that begins with it (a word\n"
    "begins at a capital after a small letter, at a digit, after _ . : - /);\n"
    "keywords that hold it; keywords within length/3 typing slips of it, whole or\n"
    "their beginning, fewer slips first. Shorter keywords come first within each,\n"
    "then byte order; each keyword once, with all its records.\n"
    "\n"
    "A KEYWORD or QUERY typed in a UTF-8 locale is looked up in code page 850,\n"
    "then as its own bytes; lines of standard input keep their bytes unless\n"
    "--encoding is given.\n"
    "\n"
    "Exit status: get and search 0 found (for every line, with -), 1 nothing found;\n"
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

// What one query, typed or read from a line, gave: its status, and for
// a lookup that found nothing the keyword search suggests, as shown.
struct Answer {
  int iStatus;
  ByteString istrSuggestion;
};

// The bytes to look up for a query. With --encoding its code page 850 form
// alone (std::invalid_argument when there is none). An argument typed in a
// UTF-8 locale is tried in code page 850 first and then as its own bytes,
// which an index made from UTF-8 sources holds; a line read keeps its bytes.
std::vector<ByteString> keysOf(const Invocation& invocation, ByteView istrTyped, bool fArgument) {
  if (invocation.has(kEncoding)) {
    return {cp850FromUtf8(istrTyped)};
  }
  const bool fAscii = std::all_of(istrTyped.begin(), istrTyped.end(), [](char ch) { return (ch & 0x80) == 0; });
  if (fArgument && !fAscii && typedTextIsUtf8()) {
    try {
      return {cp850FromUtf8(istrTyped), ByteString(istrTyped)};
    } catch (const std::invalid_argument&) {
      // Not UTF-8 after all, or not code page 850: the bytes as they are.
    }
  }
  return {ByteString(istrTyped)};
}

// A keyword of the index for a message: in UTF-8 where the user reads UTF-8.
ByteString shownKeyword(const Invocation& invocation, ByteView istrKeyword, bool fArgument) {
  if (invocation.has(kEncoding)) {
    return utf8FromCp850(istrKeyword);
  }
  return fArgument && typedTextIsUtf8() ? inputToUtf8(istrKeyword) : ByteString(istrKeyword);
}

// The search's hits for the keys: those of the first, then those of the
// others that it lacks, at most zLimit (0: all).
std::vector<korvel::SearchHit> searchKeys(const KorvelIndexFile& file, const std::vector<ByteString>& vecKeys,
                                          std::size_t zLimit) {
  std::vector<korvel::SearchHit> vecHits;
  std::unordered_set<std::uint32_t> setHeld;  // the first records of the keywords held
  for (const ByteString& istrKey : vecKeys) {
    if (zLimit != 0 && vecHits.size() == zLimit) {
      break;
    }
    for (const korvel::SearchHit& hit : file.search(istrKey, zLimit)) {
      if ((zLimit == 0 || vecHits.size() < zLimit) && setHeld.insert(hit.range.ulFirst).second) {
        vecHits.push_back(hit);
      }
    }
  }
  return vecHits;
}

// get: the records of the first key that has any; when none has, the best
// keyword search finds is suggested.
Answer getRecords(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams,
                  const std::vector<ByteString>& vecKeys, bool fArgument) {
  for (const ByteString& istrKey : vecKeys) {
    const RecordRange range = invocation.has(kPrefix) ? file.findPrefix(istrKey) : file.find(istrKey);
    if (!range.empty()) {
      writeRecordLines(streams, file, range, invocation.has(kEncoding));
      return {kSuccess, {}};
    }
  }
  // The suggestion reads every keyword; damage it meets there only costs it.
  std::vector<korvel::SearchHit> vecBest;
  try {
    vecBest = searchKeys(file, vecKeys, 1);
  } catch (const IndexError&) {
    return {kNegative, {}};
  }
  return {kNegative, vecBest.empty() ? ByteString() : shownKeyword(invocation, vecBest[0].istrKeyword, fArgument)};
}

// search: the records of each keyword found, best first.
Answer searchRecords(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams,
                     const std::vector<ByteString>& vecKeys, bool) {
  const std::vector<korvel::SearchHit> vecHits = searchKeys(file, vecKeys, invocation.zLimit);
  for (const korvel::SearchHit& hit : vecHits) {
    writeRecordLines(streams, file, hit.range, invocation.has(kEncoding));
  }
  return {vecHits.empty() ? kNegative : kSuccess, {}};
}

using Answering = Answer (*)(const Invocation&, const KorvelIndexFile&, const Streams&, const std::vector<ByteString>&,
                             bool);

// One query as typed, or with "-" each line of standard input in turn; the
// status is the worst of their statuses.
int runQueries(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams, Answering answer) {
  const ByteView istrTyped = invocation.vecOperands[0];
  if (istrTyped != "-") {
    std::vector<ByteString> vecKeys;
    try {
      vecKeys = keysOf(invocation, istrTyped, true);
    } catch (const std::invalid_argument& error) {
      streams.ostrErr << kProgram << ": keyword: " << error.what() << '\n';
      return kError;
    }
    const Answer answered = answer(invocation, file, streams, vecKeys, true);
    if (!answered.istrSuggestion.empty()) {
      streams.ostrErr << kProgram << ": did you mean '" << answered.istrSuggestion << "'?\n";
    }
    return answered.iStatus;
  }
  int iStatus = kSuccess;
  ByteString istrLine;
  for (std::uint64_t ullLine = 1; std::getline(streams.instrIn, istrLine); ++ullLine) {
    // Keywords hold no carriage return; it is the line end of a DOS text file.
    if (!istrLine.empty() && istrLine.back() == '\r') {
      istrLine.pop_back();
    }
    const ByteString istrPlace = "standard input, line " + std::to_string(ullLine);
    Answer answered{kError, {}};
    try {
      answered = answer(invocation, file, streams, keysOf(invocation, istrLine, false), false);
    } catch (const std::invalid_argument& error) {
      streams.ostrErr << kProgram << ": " << istrPlace << ": " << error.what() << '\n';
    }
    if (answered.iStatus == kNegative) {
      streams.ostrErr << kProgram << ": " << istrPlace << ": '" << istrLine << "' not found";
      if (!answered.istrSuggestion.empty()) {
        streams.ostrErr << "; did you mean '" << answered.istrSuggestion << "'?";
      }
      streams.ostrErr << '\n';
    }
    iStatus = std::max(iStatus, answered.iStatus);
  }
  if (streams.instrIn.bad()) {
    streams.ostrErr << kProgram << ": cannot read the standard input\n";
    return kError;
  }
  return iStatus;
}

template <Answering answer>
int runAnswering(const Invocation& invocation, const KorvelIndexFile& file, const Streams& streams) {
  return runQueries(invocation, file, streams, answer);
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

constexpr std::array<Command, 8> kCommands = {{
    {"get", kIndexOptions | kPrefix, 1, 2, "get needs a KEYWORD", "", onIndex<runAnswering<getRecords>, Check::read>},
    {"search", kIndexOptions | kLimit, 1, 2, "search needs a QUERY", "", onIndex<runAnswering<searchRecords>, Check::read>},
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
