#include "kzPrepare.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <utility>

#include "ByteScan.hpp"
#include "Failure.hpp"
#include "IndexFileName.hpp"
#include "KorvelIndexFormat.hpp"
#include "NativeFiles.hpp"
#include "SortedBag.hpp"
#include "TextInput.hpp"
#include "Trace.hpp"

namespace format = korvel::format;

// The label given to Trace::Function and KZ_FAILURE is the function's
// signature, its parameters' types as declared: change it with them. Only
// main's label and those of HelpItem's members keep the text that trace
// readers have always matched on.

namespace {

constexpr const char* kMainLabel = "main(int,char**)";

ByteString quoted(const char* pszWhat, ByteView istrName, const char* pszVerb) {
  ByteString istrText(pszWhat);
  istrText.append(" \"").append(istrName).append("\" ").append(pszVerb);
  return istrText;
}

// Cuts one stripped input line into items; a line with an item that fails
// to parse is listed as faulty and left there.
void handleLine(PrepareRun& run, ByteView istrLine) {
  Trace::Function trace("handleLine(PrepareRun&,ByteView)", __LINE__);
  forEachItem(
      istrLine,
      [&](const HelpItem& item, ULONG) {
        run.collItems.add(item);
        ++run.ulItemCtr;
        run.progress.show(run.ulItemCtr);
      },
      [&](ULONG) {
        run.istrEntry.assign(run.istrFileName).append(": ").append(istrLine);
        run.collErrors.add(run.istrEntry);
      });
}

// Announces the index source file named pszName and takes its items. Its
// failures are failures of the whole run. The output file named as an input
// (as "*.ndx" does) reads as empty: the old index is no source of items.
void takeIndexSource(PrepareRun& run, const char* pszName, const OutputFile& output) {
  run.istrFileName = pszName;
  // Whether an input is the index is asked as it is opened: another run
  // may have put a new index in place meanwhile.
  TextInput ifstrNDX = OutputFile::isSameFile(pszName, kIndexFileName) ? TextInput() : TextInput(pszName);
  if (!ifstrNDX.isOpen()) {
    throw KZ_FAILURE(quoted("Indexdatei", run.istrFileName, "konnte nicht ge\x94" "ffnet werden"), kMainLabel)
        .withCause(ByteString(pszName) + ": " + ifstrNDX.reason());
  }
  if (ifstrNDX.stream() != nullptr && output.isTargetFile(ifstrNDX.stream())) {
    ifstrNDX.dropFile();
  }
  run.console.lineEnd();
  run.console << "Einlesen der Datei: \"";
  run.console.inputText(run.istrFileName) << "\"";
  run.console.lineEnd();
  readIndexSource(run, ifstrNDX);
  if (ifstrNDX.bad()) {
    throw KZ_FAILURE(quoted("Indexdatei", run.istrFileName, "konnte nicht gelesen werden"), kMainLabel)
        .withCause(ByteString(pszName) + ": " + ifstrNDX.reason());
  }
}

// Closes the reading and lists the faulty lines, sorted, if there are any.
void listFaultyLines(PrepareRun& run) {
  run.console.lineEnd();
  if (run.collErrors.size() > 0) {
    run.console << "Fehlerhafte Zeilen";
    run.console.lineEnd();
    run.console << "------------------";
    run.console.lineEnd();
    run.collErrors.walk([&](ByteView istrError) {
      run.console.inputText(istrError);
      run.console.lineEnd();
    });
  }
}

// One number of the index file.
void putIndexNumber(BinaryOutput& ofstrNDX, ULONG ulValue) {
  char aBytes[format::kNumberBytes];
  format::putLe32(ulValue, aBytes);
  ofstrNDX.put(ByteView(aBytes, sizeof aBytes));
}

// A failure text is the tool's own, except for a name it quotes: the bytes
// between the first and the last double quote come from the input.
void writeFailureText(Console& console, ByteView istrText) {
  const std::size_t zOpen = istrText.find('"');
  const std::size_t zClose = istrText.rfind('"');
  if (zOpen == ByteView::npos || zClose == zOpen) {
    console.ownText(istrText);
    return;
  }
  console.ownText(istrText.substr(0, zOpen + 1));
  console.inputText(istrText.substr(zOpen + 1, zClose - zOpen - 1));
  console.ownText(istrText.substr(zClose));
}

// The exit status once everything is written to the console: a console that
// could not be written makes the run a failure, which goes to ostrErrors.
int consoleStatus(Console& console, std::ostream& ostrConsole, std::ostream& ostrErrors, int iStatus) {
  console.flush();
  if (!ostrConsole.fail()) {
    return iStatus;
  }
  ostrErrors << "Konsolenausgabe konnte nicht geschrieben werden\n";
  ostrErrors.flush();
  return -1;
}

}  // namespace

void reportFailure(Console& console, const Failure& failure) {
  Trace::Function trace("reportFailure(Console&,const Failure&)", __LINE__);
  console.freshLine();
  console << "Exception caught:";
  console.lineEnd();
  console << "=================";
  console.lineEnd();
  const auto& vecTexts = failure.texts();
  const auto& vecLocations = failure.locations();
  for (std::size_t i = 0; i < vecLocations.size(); ++i) {
    console << "File: " << vecLocations[i].istrFile;
    console.lineEnd();
    console << "Line: ";
    console.number(vecLocations[i].ulLine);
    console.lineEnd();
    console << "Function: " << vecLocations[i].istrFunction;
    console.lineEnd();
    console << "Text: ";
    if (i < vecTexts.size()) {
      writeFailureText(console, vecTexts[i]);
    }
    console.lineEnd();
  }
}

HelpItem::HelpItem(ByteView istrTopic, ByteView istrInfFile, ByteView istrIndex1, ByteView istrIndex2,
                   ByteView istrIndex3) noexcept
    : istrTopic(istrTopic),
      istrInfFile(istrInfFile),
      istrIndex1(istrIndex1),
      istrIndex2(istrIndex2),
      istrIndex3(istrIndex3) {}

HelpItem& HelpItem::operator=(const HelpItem& itemOther) {
  Trace::Function trace("HelpItem::operator=(const HelpItem&)", __LINE__);
  istrTopic = itemOther.istrTopic;
  istrInfFile = itemOther.istrInfFile;
  istrIndex1 = itemOther.istrIndex1;
  istrIndex2 = itemOther.istrIndex2;
  istrIndex3 = itemOther.istrIndex3;
  return *this;
}

namespace {

// Where an item's brackets lie, as 1-based positions (0: none), and the word
// breaks of the first block the scan read, where most items end.
struct ItemBrackets {
  ULONG ulOpen = 0;
  ULONG ulClose = 0;
  std::uint64_t ullFirstBreaks = 0;
  std::size_t zFirstEnd = 0;  // where that block ends
};

// Finds the brackets of the item that begins at or after the 0-based zFirst.
// Only brackets change the count, so the scan visits the brackets alone,
// found a block of bytes at a time. The first block's word breaks come from
// the same pass. Both steps are parseItem's own, kept in its body: they are
// the hot path of a run.
[[gnu::always_inline]] inline ItemBrackets scanBrackets(ByteView istrLine, std::size_t zFirst) {
  ItemBrackets brackets;
  const char* pLine = istrLine.data();
  const auto ulLength = static_cast<ULONG>(istrLine.size());
  std::int32_t lOpenBrackets = 0;
  for (std::size_t zBlock = zFirst; zBlock < ulLength && brackets.ulClose == 0; zBlock += bytes::kBlockBytes) {
    const std::size_t zBytes = std::min(bytes::kBlockBytes, ulLength - zBlock);
    std::uint64_t ullBrackets;
    if (zBlock == zFirst) {
      const auto aMasks = bytes::BlockScan::eitherAndDelimiters(pLine + zBlock, zBytes, '(', ')', ',');
      ullBrackets = aMasks[0];
      brackets.ullFirstBreaks = aMasks[1];
      brackets.zFirstEnd = zBlock + zBytes;
    } else {
      ullBrackets = bytes::BlockScan::either(pLine + zBlock, zBytes, '(', ')');
    }
    for (; ullBrackets != 0; ullBrackets &= ullBrackets - 1) {
      const std::size_t zAt = zBlock + static_cast<std::size_t>(std::countr_zero(ullBrackets));
      if (pLine[zAt] == '(') {
        if (++lOpenBrackets == 1) {
          brackets.ulOpen = static_cast<ULONG>(zAt + 1);
        }
      } else if (--lOpenBrackets == 0) {
        brackets.ulClose = static_cast<ULONG>(zAt + 1);
        break;
      }
    }
  }
  return brackets;
}

// Splits the text between the brackets into words, commas counting as
// blanks; stores at most zMax of them and returns how many it stored.
[[gnu::always_inline]] inline std::size_t splitItemWords(ByteView istrLine, const ItemBrackets& brackets,
                                                        std::size_t zFirst, ByteView* aWords, std::size_t zMax) {
  const ByteView istrInner = istrLine.substr(brackets.ulOpen, brackets.ulClose - brackets.ulOpen - 1);
  if (brackets.ulClose > brackets.zFirstEnd) {
    return bytes::splitWords(istrInner, ',', aWords, zMax);
  }
  // The item lies in the first block, whose breaks are known.
  const std::uint64_t ullBreaks = brackets.ullFirstBreaks >> (brackets.ulOpen - zFirst);
  return bytes::wordsByBreaks(istrInner, [ullBreaks](std::size_t, std::size_t) { return ullBreaks; }, aWords, zMax);
}

}  // namespace

ULONG HelpItem::parseItem(ByteView istrLine, ULONG ulStart, ItemParse* pParse) {
  Trace::Function trace("HelpItem::parseItem(ByteString&,ULONG)", __LINE__);
  const std::size_t zFirst = std::size_t{ulStart} - 1;
  const ItemBrackets brackets = scanBrackets(istrLine, zFirst);
  if (pParse != nullptr) {
    pParse->ulOpen = brackets.ulOpen;
    pParse->ulClose = brackets.ulClose;
  }
  // No closing bracket, or nothing between the two.
  if (brackets.ulClose <= brackets.ulOpen + 1) {
    return 0;
  }
  // Words 1 and 3 to 6 are kept, word 2 and any after word 6 are read past.
  std::array<ByteView, bytes::kMaxWords> aWords{};
  const std::size_t zMax = pParse != nullptr ? aWords.size() : 6;
  const std::size_t zWords = splitItemWords(istrLine, brackets, zFirst, aWords.data(), zMax);
  if (pParse != nullptr) {
    pParse->zWords = zWords;
    pParse->aWords = aWords;
  }
  istrTopic = aWords[0];
  istrInfFile = aWords[2];
  istrIndex1 = aWords[3];
  istrIndex2 = aWords[4];
  istrIndex3 = aWords[5];
  return brackets.ulClose + 1;
}

ULONG HelpItem::getLength() const {
  Trace::Function trace("HelpItem::getLength() const", __LINE__);
  return static_cast<ULONG>(recordSize());
}

std::size_t HelpItem::recordSize() const noexcept { return format::recordSize(fields()); }

void HelpItem::write(BinaryOutput& ofstrNDX) const {
  Trace::Function trace("HelpItem::write(ofstream&) const", __LINE__);
  for (ByteView istrField : fields()) {
    ofstrNDX.put(istrField);
    ofstrNDX.put(format::kFieldEnd);
  }
}

bool HelpItem::operator<(const HelpItem& itemOther) const {
  Trace::Function trace("HelpItem::operator<(const HelpItem&) const", __LINE__);
  return bytes::compare(istrTopic, itemOther.istrTopic) < 0;
}

ByteView BagCodec<HelpItem>::encode(const HelpItem& item, char* p) noexcept {
  format::putRecord(item.fields(), p);
  return {p, item.fields()[0].size()};
}

HelpItem BagCodec<HelpItem>::decode(const char* p) noexcept {
  const format::RecordFields aFields = format::fieldsAt(p);
  return {aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]};
}

HelpItem BagCodec<HelpItem>::decode(ByteView istrStored) noexcept {
  // Fields past the stored bytes are empty: only their blanks were left out.
  format::RecordFields aFields{};
  for (ByteView& istrField : aFields) {
    const std::size_t zEnd = std::min(istrStored.find(format::kFieldEnd), istrStored.size());
    istrField = istrStored.substr(0, zEnd);
    istrStored.remove_prefix(std::min(zEnd + 1, istrStored.size()));
  }
  return {aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]};
}

ByteView BagCodec<HelpItem>::key(const char* p) noexcept { return format::fieldAt(p); }

static_assert(BagCodec<HelpItem>::kFiller == format::kFieldEnd);

std::size_t BagCodec<HelpItem>::fillerAtEnd(ByteView istrRecord, ByteView istrKey) noexcept {
  const std::size_t zKeyEnd = static_cast<std::size_t>(istrKey.data() - istrRecord.data()) + istrKey.size() + 1;
  std::size_t zStored = istrRecord.size();
  while (zStored > zKeyEnd && istrRecord[zStored - 1] == kFiller) {
    --zStored;
  }
  return istrRecord.size() - zStored;
}

IndexOffsets::IndexOffsets(ULONG ulRecords) noexcept : ullNext(format::recordsBegin(ulRecords)) {}

ULONG IndexOffsets::add(std::uint64_t ullLength) {
  Trace::Function trace("IndexOffsets::add(uint64_t)", __LINE__);
  const std::uint64_t ullOffset = ullNext;
  ullNext += ullLength;
  if (ullNext > std::numeric_limits<ULONG>::max()) {
    throw KZ_FAILURE(quoted("Ausgabedatei", kIndexFileName, "\x81" "berschreitet 4 GiB"),
                     "IndexOffsets::add(uint64_t)");
  }
  return static_cast<ULONG>(ullOffset);
}

void readIndexSource(PrepareRun& run, TextInput& ifstrNDX) {
  Trace::Function trace("readIndexSource(PrepareRun&,TextInput&)", __LINE__);
  ByteView istrLine;
  while (ifstrNDX.readLine(istrLine)) {
    istrLine = bytes::strip(istrLine);
    Trace::text(istrLine);
    if (holdsItems(istrLine)) {
      handleLine(run, istrLine);
    }
  }
}

namespace {

// The progress line of both walks: "k von n geschrieben.".
ProgressLine writtenLine(Console& console, ULONG ulItemCtr) {
  return ProgressLine(console, "", " von " + formatNumber(ulItemCtr, 5) + " geschrieben.");
}

}  // namespace

void writeOffsetTable(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console) {
  Trace::Function trace("writeOffsetTable(SortedBag<HelpItem>&,ULONG,BinaryOutput&,Console&)", __LINE__);
  putIndexNumber(ofstrNDX, ulItemCtr);
  // No other bytes go to the file while the offsets are computed, so each
  // table entry is written as soon as it is known.
  IndexOffsets offsets(ulItemCtr);
  ProgressLine progress = writtenLine(console, ulItemCtr);
  ULONG ulDone = 0;
  // Items are kept as their records, so the collection knows every record's
  // length without reading the items back.
  collItems.walkEncodedSizes([&](std::size_t zLength) {
    putIndexNumber(ofstrNDX, offsets.add(zLength));
    progress.show(++ulDone);
  });
  console.lineEnd();
  putIndexNumber(ofstrNDX, offsets.end());
}

void writeIndexRecords(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console) {
  Trace::Function trace("writeIndexRecords(SortedBag<HelpItem>&,ULONG,BinaryOutput&,Console&)", __LINE__);
  console << "Gefundene Items ausgeben";
  console.lineEnd();
  ProgressLine progress = writtenLine(console, ulItemCtr);
  ULONG ulDone = 0;
  // The collection holds every item as its record, but for the blanks that
  // end its empty last fields, so each is written with one copy and those
  // blanks; only a traced run has each item write itself, which shows in the
  // trace and gives the same bytes.
  if (Trace::isOn()) [[unlikely]] {
    collItems.walk([&](const HelpItem& item) {
      item.write(ofstrNDX);
      progress.show(++ulDone);
    });
  } else {
    collItems.walkEncoded([&](ByteView istrStored, std::size_t zFill) {
      ofstrNDX.put(istrStored, format::kFieldEnd, zFill);
      progress.show(++ulDone);
    });
  }
  console.lineEnd();
}

void writeIndexFile(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console) {
  Trace::Function trace("writeIndexFile(SortedBag<HelpItem>&,ULONG,BinaryOutput&,Console&)", __LINE__);
  writeOffsetTable(collItems, ulItemCtr, ofstrNDX, console);
  writeIndexRecords(collItems, ulItemCtr, ofstrNDX, console);
}

Trace::Guard runFiles(int argc, char** argv) {
  std::vector<ByteString> vecFiles(argv + 1, argv + std::max(argc, 1));
  const ByteString istrIndexFile = native::examine(kIndexFileName).istrFile;
  vecFiles.push_back(kIndexFileName);
  vecFiles.push_back(istrIndexFile);
  return [vecFiles = std::move(vecFiles), istrIndexFile](ByteView istrPath,
                                                         const std::optional<native::FileId>& fileId) {
    if (OutputFile::isTemporaryOf(istrPath, kIndexFileName) || OutputFile::isTemporaryOf(istrPath, istrIndexFile)) {
      return true;
    }
    return std::any_of(vecFiles.begin(), vecFiles.end(), [&](const ByteString& istrFile) {
      return OutputFile::isSameEntry(istrPath, istrFile) || (fileId && fileId == native::idOfPath(istrFile));
    });
  };
}

int kzPrepare(int argc, char** argv, std::ostream& ostrConsole, std::ostream& ostrErrors, bool fTerminal) {
  return kzPrepare(argc, argv, ostrConsole, ostrErrors, ConsoleTarget{fTerminal, {}, {}});
}

int kzPrepare(int argc, char** argv, std::ostream& ostrConsole, std::ostream& ostrErrors, ConsoleTarget target) {
  Trace::Function trace(kMainLabel, __LINE__);
  Console console(ostrConsole, std::move(target));
  if (argc < 3) {
    console << "Syntax: KorvelPrepare <file1.ndx> [<file2.ndx> [...]]";
    console.lineEnd();
    return consoleStatus(console, ostrConsole, ostrErrors, 0);
  }
  int iStatus = 0;
  try {
    // The new index is written beside kz.ndx and takes its place only when
    // complete, so that a failed or interrupted run leaves the old one.
    BinaryOutput ofstrNDX(kIndexFileName, OutputFile::Way::replace);
    if (!ofstrNDX.isOpen()) {
      throw KZ_FAILURE(quoted("Ausgabedatei", kIndexFileName, "konnte nicht ge\x94" "ffnet werden"), kMainLabel)
          .withCause(ofstrNDX.target().failure());
    }
    PrepareRun run(console);
    for (int i = 1; i < argc; ++i) {
      takeIndexSource(run, argv[i], ofstrNDX.target());
    }
    listFaultyLines(run);
    console << "Index berechnen und anlegen";
    console.lineEnd();
    writeIndexFile(run.collItems, run.ulItemCtr, ofstrNDX, console);
    // A run whose report did not reach the console is a failure: kz.ndx
    // stays as it was.
    console.flush();
    if (ostrConsole.fail()) {
      return consoleStatus(console, ostrConsole, ostrErrors, 0);
    }
    ofstrNDX.close();
    if (ofstrNDX.bad()) {
      throw KZ_FAILURE(quoted("Ausgabedatei", kIndexFileName, "konnte nicht geschrieben werden"), kMainLabel)
          .withCause(ofstrNDX.target().failure());
    }
  } catch (const Failure& failure) {
    reportFailure(console, failure);
    // The console text stays as it is; why the system refused goes apart.
    if (!failure.cause().empty()) {
      ostrErrors << "KorvelPrepare: " << failure.cause() << '\n';
      ostrErrors.flush();
    }
    iStatus = -1;
  } catch (const std::bad_alloc&) {
    reportFailure(console, KZ_FAILURE("Nicht genug Speicher", kMainLabel));
    iStatus = -1;
  }
  return consoleStatus(console, ostrConsole, ostrErrors, iStatus);
}
