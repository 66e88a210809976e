// KorvelPrepare: merges keyword index source files into the lookup index
// file "kz.ndx".
#pragma once

#include <cstdint>
#include <ostream>

#include "BinaryOutput.hpp"
#include "ByteString.hpp"
#include "Console.hpp"
#include "HelpItem.hpp"
#include "KorvelIndexFormat.hpp"
#include "SortedBag.hpp"
#include "Trace.hpp"

// Items are stored as their records, so an item's encoded size is its record
// length; the keyword runs to the first blank. The blanks that end a record's
// empty last fields, often half of its blanks, are not stored: the blank after
// the keyword is.
template <>
struct BagCodec<HelpItem> {
  static constexpr char kFiller = ' ';  // the blank that ends every field
  static std::size_t encodedSize(const HelpItem& item) noexcept { return item.recordSize(); }
  static ByteView encode(const HelpItem& item, char* p) noexcept;
  static HelpItem decode(const char* p) noexcept;
  // The same for a record whose last blanks may not be stored.
  static HelpItem decode(ByteView istrStored) noexcept;
  static ByteView key(const char* p) noexcept;
  // The blanks at the end of istrRecord that need not be stored.
  static std::size_t fillerAtEnd(ByteView istrRecord, ByteView istrKey) noexcept;
};

// Running record offsets of the lookup index file, which must fit 32 bits.
class IndexOffsets {
 public:
  explicit IndexOffsets(ULONG ulRecords) noexcept;
  // The offset of the next record, whose length is ullLength.
  ULONG add(std::uint64_t ullLength);
  ULONG end() const noexcept { return static_cast<ULONG>(ullNext); }

 private:
  std::uint64_t ullNext;
};

class TextInput;

// The state of one run: the items and faulty lines read so far, the console
// it reports on and the file being read.
struct PrepareRun {
  explicit PrepareRun(Console& console) : console(console), progress(console, "Gefundene Items: ", "") {}

  Console& console;
  SortedBag<HelpItem> collItems;
  SortedBag<ByteString> collErrors;
  ULONG ulItemCtr = 0;
  ByteView istrFileName;  // the file being read
  ByteString istrEntry;   // a faulty line's entry; kept to reuse its memory
  ProgressLine progress;  // the count of items found
};

// Reads the lines of the opened index source file run.istrFileName: its
// items go to run.collItems, counted in run.ulItemCtr with a progress line
// each, and its faulty lines to run.collErrors. A failed read ends the file
// like its end; the caller asks ifstrNDX.bad().
void readIndexSource(PrepareRun& run, TextInput& ifstrNDX);

// Writes the lookup index file from the collection of ulItemCtr items: the
// offset table (the record count, the offsets and the end offset), then the
// records. Each part walks the collection once with its progress lines.
void writeIndexFile(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console);
void writeOffsetTable(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console);
void writeIndexRecords(SortedBag<HelpItem>& collItems, ULONG ulItemCtr, BinaryOutput& ofstrNDX, Console& console);

class Failure;

// The failure report: per location its file, line and function, and the
// text of the same number.
void reportFailure(Console& console, const Failure& failure);

// Whether a trace target is one of the files of the run for argc/argv: an
// input, kz.ndx or the file its links lead to, or a temporary file of it.
Trace::Guard runFiles(int argc, char** argv);

// The whole run for the command line argc/argv; the console text goes to
// ostrConsole, which is the target described. Returns the exit status: 0, or
// -1 after a failure report or when the console text could not be written,
// which is then told on ostrErrors.
int kzPrepare(int argc, char** argv, std::ostream& ostrConsole, std::ostream& ostrErrors, ConsoleTarget target);
// The same for a terminal or not, the tool's texts as they are.
int kzPrepare(int argc, char** argv, std::ostream& ostrConsole, std::ostream& ostrErrors, bool fTerminal);
