#include "KorvelLint.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ByteString.hpp"
#include "KorvelIndexFormat.hpp"
#include "OutputFileNative.hpp"
#include "TextInput.hpp"
#include "Utf8.hpp"
#include "kzPrepare.hpp"

namespace {

namespace format = korvel::format;

constexpr int kClean = 0;
constexpr int kFound = 1;
constexpr int kError = 2;

constexpr std::string_view kUsage = "Usage: KorvelIndex lint [--werror] [-w|--quiet-warnings] [--] FILE...\n";

struct Options {
  bool fWerror = false;
  bool fQuietWarnings = false;
  std::vector<const char*> vecFiles;
  // The kz.ndx that KorvelPrepare would write here: named among the files,
  // as "*.ndx" does, it is no source file and reads as empty.
  std::optional<native::FileId> idIndex = native::idOfPath("kz.ndx");
};

// A place in a file as an editor counts it: file number (in the command
// line's order), line from 1, byte column from 1.
struct Place {
  ULONG ulFile = 0;
  ULONG ulLine = 0;
  ULONG ulColumn = 0;
};

// The records seen so far, each by a 64-bit hash and the place where it first
// came: the records themselves are not kept. A slot of the open-addressing
// table is 8 bytes, the hash's high half as a tag (which also picks the slot)
// and the number of the record's entry plus one (0: empty); the entry holds
// the hash's low half and the place. Small slots keep the table, and the
// cache misses of its probes, small; an equal tag is confirmed by the entry,
// so records are told apart by all 64 bits.
class RecordPlaces {
 public:
  // Makes room for about ulRecords records at once, so that the table does
  // not grow and rehash while they come.
  void reserve(std::size_t ulRecords) {
    if (ulRecords > maxRecords(ulSlots)) {
      try {
        resize(std::min<std::size_t>(2 * ulRecords, kMaxSlots));
      } catch (const std::bad_alloc&) {
        // The table keeps its size and grows as records come.
      }
    }
  }

  // The place of an earlier record with the same hash; when there is none,
  // this record's place is kept and nothing is returned.
  std::optional<Place> firstPlace(std::uint64_t ullHash, const Place& here) {
    if (vecEntries.size() >= maxRecords(ulSlots)) {
      grow();
    }
    const auto ulTag = static_cast<std::uint32_t>(ullHash >> 32);
    const auto ulLow = static_cast<std::uint32_t>(ullHash);
    for (std::size_t i = home(ulTag);; i = i + 1 == ulSlots ? 0 : i + 1) {
      const std::uint64_t ullSlot = pSlots[i];
      if (ullSlot == 0) {
        vecEntries.push_back({here, ulLow});
        pSlots[i] = std::uint64_t{ulTag} << 32 | vecEntries.size();
        return std::nullopt;
      }
      if (ullSlot >> 32 == ulTag) {
        const Entry& entry = vecEntries[(ullSlot & 0xFFFFFFFFU) - 1];
        if (entry.ulHashLow == ulLow) {
          return entry.place;
        }
      }
    }
  }

  void prefetch(std::uint64_t ullHash) const noexcept {
    if (ulSlots != 0) {
      __builtin_prefetch(&pSlots[home(static_cast<std::uint32_t>(ullHash >> 32))]);
    }
  }

  // A hash of the bytes that spreads any change over all 64 bits.
  static std::uint64_t hash(ByteView istr) noexcept {
    std::uint64_t ullHash = 0x9E3779B97F4A7C15ULL ^ istr.size();
    std::size_t i = 0;
    for (; i + 8 <= istr.size(); i += 8) {
      std::uint64_t ullWord = 0;
      std::memcpy(&ullWord, istr.data() + i, 8);
      ullHash = mix(ullHash ^ ullWord);
    }
    std::uint64_t ullTail = 0;
    std::memcpy(&ullTail, istr.data() + i, istr.size() - i);
    return mix(ullHash ^ ullTail ^ (std::uint64_t{istr.size() - i} << 59));
  }

 private:
  struct Entry {
    Place place;
    std::uint32_t ulHashLow;
  };

  struct Free {
    void operator()(std::uint64_t* p) const noexcept { std::free(p); }
  };

  // Tags times the number of slots fit 64 bits, and so do entry numbers plus
  // one the slot's low half: the table holds at most three quarters of its
  // slots.
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 32;

  static std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }

  static std::size_t maxRecords(std::size_t ulSlotCount) noexcept { return ulSlotCount / 4 * 3; }

  // Tags spread evenly over the slots, whatever their number.
  std::size_t home(std::uint32_t ulTag) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{ulTag} * ulSlots) >> 32);
  }

  void grow() {
    if (ulSlots == kMaxSlots) {
      throw std::bad_alloc();
    }
    resize(std::clamp<std::size_t>(2 * ulSlots, 1024, kMaxSlots));
  }

  // Moves the slots to a table of ulNewSlots; the tags give their new homes.
  // calloc hands out large blocks as fresh zeroed pages, so the empty table
  // costs no pass of its own.
  void resize(std::size_t ulNewSlots) {
    std::unique_ptr<std::uint64_t[], Free> pNew(static_cast<std::uint64_t*>(std::calloc(ulNewSlots, 8)));
    if (!pNew) {
      throw std::bad_alloc();
    }
    vecEntries.reserve(maxRecords(ulNewSlots));
    const std::unique_ptr<std::uint64_t[], Free> pOld = std::exchange(pSlots, std::move(pNew));
    const std::size_t ulOldSlots = std::exchange(ulSlots, ulNewSlots);
    for (std::size_t j = 0; j < ulOldSlots; ++j) {
      if (const std::uint64_t ullSlot = pOld[j]; ullSlot != 0) {
        std::size_t i = home(static_cast<std::uint32_t>(ullSlot >> 32));
        while (pSlots[i] != 0) {
          i = i + 1 == ulSlots ? 0 : i + 1;
        }
        pSlots[i] = ullSlot;
      }
    }
  }

  std::unique_ptr<std::uint64_t[], Free> pSlots;
  std::size_t ulSlots = 0;
  std::vector<Entry> vecEntries;
};

// A diagnostic not yet written; its text lies in the linter's scratch text.
struct Diagnostic {
  std::size_t ulOffset;  // in the line's text, which has no carriage returns
  bool fError;
  std::size_t ulTextBegin;
  std::size_t ulTextEnd;
  std::optional<Place> first;  // where a repeated record came first
};

// One line as read: as it stands in the file, and its text, the bytes the
// tool reads, without carriage returns. Columns count in the former.
class LineText {
 public:
  void set(ByteView istrRaw) {
    ulFirstReturn = std::min(istrRaw.find('\r'), istrRaw.size());
    if (ulFirstReturn == istrRaw.size()) {
      istrText = istrRaw;
      return;
    }
    strText.assign(istrRaw);
    strText.erase(static_cast<std::size_t>(TextInput::dropReturns(strText.data(), strText.data() + strText.size()) -
                                           strText.data()));
    istrText = strText;
    // Past the first carriage return inside the text, columns and offsets
    // part; the text's bytes get their columns written down.
    vecColumns.clear();
    if (ulFirstReturn < istrText.size()) {
      for (std::size_t i = 0; i < istrRaw.size(); ++i) {
        if (istrRaw[i] != '\r') {
          vecColumns.push_back(static_cast<ULONG>(i + 1));
        }
      }
    }
  }

  ByteView text() const noexcept { return istrText; }

  // The 1-based column of the text's byte at ulOffset.
  ULONG column(std::size_t ulOffset) const noexcept {
    return static_cast<ULONG>(ulOffset < ulFirstReturn ? ulOffset + 1 : vecColumns[ulOffset]);
  }

  std::size_t offsetOf(ByteView istrPart) const noexcept {
    return static_cast<std::size_t>(istrPart.data() - istrText.data());
  }

 private:
  ByteView istrText;
  std::size_t ulFirstReturn = 0;
  std::string strText;
  std::vector<ULONG> vecColumns;
};

bool hasDot(ByteView istrWord) { return istrWord.find('.') != ByteView::npos; }

// Whether a file was saved as UTF-8: it holds a multi-byte sequence and no
// byte that UTF-8 cannot hold there. Code page 850 letters almost never form
// such sequences, so a file of them is told apart at its first letter.
class Utf8Watch {
 public:
  // Looks at one line as it stands in the file; here is its place.
  void look(ByteView istrRaw, Place here) {
    if (fBroken) {
      return;
    }
    for (std::size_t i = firstHighByte(istrRaw, 0); i < istrRaw.size(); i = firstHighByte(istrRaw, i)) {
      const std::size_t ulLength = utf8::multiByteLength(istrRaw, i);
      if (ulLength == 0) {
        fBroken = true;
        return;
      }
      if (!first) {
        here.ulColumn = static_cast<ULONG>(i + 1);
        first = here;
      }
      i += ulLength;
    }
  }

  // The first multi-byte sequence of a file in UTF-8.
  std::optional<Place> utf8Place() const { return fBroken ? std::nullopt : first; }

 private:
  // Most lines are ASCII alone: they are passed eight bytes at a time.
  static std::size_t firstHighByte(ByteView istr, std::size_t i) noexcept {
    for (; i + 8 <= istr.size(); i += 8) {
      std::uint64_t ullWord = 0;
      std::memcpy(&ullWord, istr.data() + i, 8);
      if ((ullWord & 0x8080808080808080ULL) != 0) {
        break;
      }
    }
    while (i < istr.size() && static_cast<unsigned char>(istr[i]) < 0x80) {
      ++i;
    }
    return i;
  }

  std::optional<Place> first;
  bool fBroken = false;
};

class Linter {
 public:
  Linter(std::ostream& ostrOut, const Options& options) : ostrOut(ostrOut), options(options) {
    if (!options.fQuietWarnings) {
      places.reserve(expectedRecords());
    }
  }

  // Checks one file; false when it cannot be opened or read to its end.
  bool lintFile(ULONG ulFile, std::ostream& ostrErr) {
    const char* pszName = options.vecFiles[ulFile];
    if (options.idIndex && native::idOfPath(pszName) == options.idIndex) {
      return true;
    }
    TextInput input(pszName, true);
    if (!input.isOpen()) {
      ostrErr << "KorvelIndex: " << pszName << ": cannot open: " << std::strerror(errno) << '\n';
      return false;
    }
    ByteView istrRaw;
    Utf8Watch utf8Watch;
    for (ULONG ulLine = 1; input.readLine(istrRaw); ++ulLine) {
      if (!options.fQuietWarnings) {
        utf8Watch.look(istrRaw, {ulFile, ulLine, 0});
      }
      line.set(istrRaw);
      lintLine({ulFile, ulLine, 0});
    }
    if (input.bad()) {
      ostrErr << "KorvelIndex: " << pszName << ": cannot read: " << std::strerror(errno) << '\n';
      return false;
    }
    if (const std::optional<Place> first = utf8Watch.utf8Place()) {
      ++ullWarnings;
      writePlace(*first);
      strOut.append("warning: the file is in UTF-8, but help viewers read code page 850 and show its "
                    "letters wrongly; convert it with iconv -f UTF-8 -t CP850\n");
    }
    return true;
  }

  // Hands the diagnostics written so far to the output stream.
  void flush() {
    ostrOut.write(strOut.data(), static_cast<std::streamsize>(strOut.size()));
    strOut.clear();
  }

  unsigned long long errors() const noexcept { return ullErrors; }
  unsigned long long warnings() const noexcept { return ullWarnings; }

 private:
  // The line as KorvelPrepare takes it: stripped, read past unless it begins
  // with "(", then cut into items until one fails.
  void lintLine(Place here) {
    const ByteView istrLine = bytes::strip(line.text());
    if (istrLine.empty()) {
      return;
    }
    const std::size_t ulStrip = line.offsetOf(istrLine);
    // Under --quiet-warnings only faults are looked for.
    if (!holdsItems(istrLine)) {
      if (!options.fQuietWarnings) {
        checkComment(istrLine, ulStrip);
        report(here);
      }
      return;
    }
    // Each item's diagnostics lie between its brackets and a fault lies after
    // the items, so writing them item by item keeps the line's column order,
    // and a line of a million items needs no list of them.
    ItemParse parse;
    forEachItem(
        istrLine,
        [&](const HelpItem& item, ULONG) {
          if (!options.fQuietWarnings) {
            checkItem(item, parse, ulStrip + parse.ulOpen - 1, here);
          }
          report(here);
        },
        [&](ULONG ulStart) {
          fault(istrLine, ulStrip, ulStart, parse);
          report(here);
        },
        &parse);
  }

  // Items take some 45 bytes of source, comments included. Sized for one in
  // 48 bytes, the duplicate table holds about half as many records as slots
  // and still rarely has to grow; a smaller table misses the cache less. A
  // file whose size cannot be told counts nothing.
  std::size_t expectedRecords() const {
    constexpr std::uintmax_t kBytesPerRecord = 48;
    std::uintmax_t ullBytes = 0;
    for (const char* pszName : options.vecFiles) {
      std::error_code ec;
      const std::uintmax_t ullSize = std::filesystem::file_size(pszName, ec);
      ullBytes += ec ? 0 : ullSize;
    }
    return static_cast<std::size_t>(std::min<std::uintmax_t>(ullBytes / kBytesPerRecord, SIZE_MAX));
  }

  // Why parseItem failed, at the byte where it did.
  void fault(ByteView istrLine, std::size_t ulStrip, ULONG ulStart, const ItemParse& parse) {
    if (parse.ulOpen == 0) {
      // A stripped line ends with a byte that is no delimiter, so one follows.
      std::size_t ulPos = ulStart - 1;
      while (bytes::isDelimiter(static_cast<unsigned char>(istrLine[ulPos]))) {
        ++ulPos;
      }
      add(ulStrip + ulPos, true, "bytes after the last item do not form an item");
    } else if (parse.ulClose == 0) {
      add(ulStrip + parse.ulOpen - 1, true, "\"(\" is never closed");
    } else {
      add(ulStrip + parse.ulOpen - 1, true, "empty item \"()\"");
    }
  }

  // A line that does not begin with "(" is read past, even when it holds an
  // item: most likely a slip before the bracket. A bracketed aside of a word
  // or two in a comment names no book file (a word with a dot from word 3
  // on) and is left alone.
  void checkComment(ByteView istrLine, std::size_t ulStrip) {
    const std::size_t ulOpen = istrLine.find('(');
    if (ulOpen == ByteView::npos) {
      return;
    }
    HelpItem item;
    ItemParse parse;
    if (item.parseItem(istrLine, static_cast<ULONG>(ulOpen + 1), &parse) != 0 &&
        std::any_of(parse.aWords.begin() + 2, parse.aWords.begin() + std::max<std::size_t>(parse.zWords, 2),
                    hasDot)) {
      add(ulStrip, false, "the line does not begin with \"(\", so its item is read as a comment");
    }
  }

  void checkItem(const HelpItem& item, const ItemParse& parse, std::size_t ulOpen, const Place& here) {
    const auto& aWords = parse.aWords;
    const format::RecordFields aFields = item.fields();
    strRecord.resize(format::recordSize(aFields));
    format::putRecord(aFields, strRecord.data());
    const std::uint64_t ullHash = RecordPlaces::hash(strRecord);
    places.prefetch(ullHash);
    checkEmptyWord(line.text().substr(ulOpen + 1, parse.ulClose - parse.ulOpen - 1), ulOpen + 1);
    if (parse.zWords < 3) {
      add(ulOpen, false, "the item names no book: word 3 is empty");
    } else if (!hasDot(aWords[2])) {
      for (std::size_t w = 3; w < parse.zWords; ++w) {
        if (hasDot(aWords[w])) {
          const char szWord[] = {static_cast<char>('1' + w), '\0'};
          add(line.offsetOf(aWords[2]), false,
              {"book \"", aWords[2], "\" has no dot, but word ", szWord, " \"", aWords[w],
               "\" has one: one word too many before the book?"});
          break;
        }
      }
    }
    if (parse.zWords == bytes::kMaxWords) {
      add(line.offsetOf(aWords[6]), false,
          {"more than six words: \"", aWords[6], "\" and any after it are read past"});
    }
    const Place placeHere{here.ulFile, here.ulLine, line.column(ulOpen)};
    if (std::optional<Place> first = places.firstPlace(ullHash, placeHere)) {
      add(ulOpen, false, "the item repeats an earlier one exactly", first);
    }
  }

  // Two commas with nothing but delimiters between them, or a comma with
  // nothing before it in the item, stand for an empty word that the reading
  // does not see: a word after it moves up one place.
  void checkEmptyWord(ByteView istrItem, std::size_t ulBegin) {
    const auto isBlank = [](char ch) { return ch == ',' || bytes::isDelimiter(static_cast<unsigned char>(ch)); };
    std::size_t ulFrom = 0;
    for (std::size_t ulComma = istrItem.find(','); ulComma != ByteView::npos;
         ulFrom = ulComma + 1, ulComma = istrItem.find(',', ulFrom)) {
      const ByteView istrGap = istrItem.substr(ulFrom, ulComma - ulFrom);
      if (std::all_of(istrGap.begin(), istrGap.end(), isBlank)) {
        const ByteView istrAfter = istrItem.substr(ulComma + 1);
        if (!std::all_of(istrAfter.begin(), istrAfter.end(), isBlank)) {
          add(ulBegin + ulComma, false,
              "empty word: commas count as blanks, so the words after it move up one place");
        }
        return;
      }
    }
  }

  void add(std::size_t ulOffset, bool fError, ByteView istrText, std::optional<Place> first = std::nullopt) {
    add(ulOffset, fError, {istrText}, first);
  }

  // The text is the pieces one after another.
  void add(std::size_t ulOffset, bool fError, std::initializer_list<ByteView> listText,
           std::optional<Place> first = std::nullopt) {
    if (fError) {
      ++ullErrors;
    } else if (options.fQuietWarnings) {
      return;
    } else {
      ++ullWarnings;
    }
    const std::size_t ulTextBegin = strTexts.size();
    for (const ByteView istrPiece : listText) {
      strTexts.append(istrPiece);
    }
    vecFound.push_back({ulOffset, fError, ulTextBegin, strTexts.size(), first});
  }

  void writeNumber(ULONG ulNumber) {
    char aDigits[16];
    const std::to_chars_result result = std::to_chars(std::begin(aDigits), std::end(aDigits), ulNumber);
    strOut.append(aDigits, result.ptr);
  }

  void writePlace(const Place& place) {
    strOut.append(options.vecFiles[place.ulFile]).push_back(':');
    writeNumber(place.ulLine);
    strOut.push_back(':');
    writeNumber(place.ulColumn);
    strOut.append(": ");
  }

  // The diagnostics found since the last report, in the order of their
  // columns. They are few, so they are sorted in place by insertion, equal
  // columns in the order found.
  void report(Place here) {
    if (vecFound.empty()) {
      return;
    }
    for (auto it = vecFound.begin() + 1; it < vecFound.end(); ++it) {
      std::rotate(std::upper_bound(vecFound.begin(), it, *it,
                                   [](const Diagnostic& a, const Diagnostic& b) { return a.ulOffset < b.ulOffset; }),
                  it, it + 1);
    }
    for (const Diagnostic& found : vecFound) {
      here.ulColumn = line.column(found.ulOffset);
      writePlace(here);
      strOut.append(found.fError ? "error: " : "warning: ")
          .append(strTexts, found.ulTextBegin, found.ulTextEnd - found.ulTextBegin)
          .push_back('\n');
      if (found.first) {
        writePlace(*found.first);
        strOut.append("note: first here\n");
      }
    }
    vecFound.clear();
    strTexts.clear();
    if (strOut.size() >= kOutBytes) {
      flush();
    }
  }

  // Diagnostics are written in blocks of about this size.
  static constexpr std::size_t kOutBytes = std::size_t{1} << 16;

  std::ostream& ostrOut;
  const Options& options;
  LineText line;
  std::vector<Diagnostic> vecFound;  // not yet reported
  std::string strTexts;              // their texts
  std::string strOut;                // written, not yet flushed
  std::string strRecord;
  RecordPlaces places;
  unsigned long long ullErrors = 0;
  unsigned long long ullWarnings = 0;
};

// "1 error", "2 errors".
std::string counted(unsigned long long ullCount, std::string_view istrThing) {
  std::string str = std::to_string(ullCount);
  str.append(" ").append(istrThing);
  if (ullCount != 1) {
    str.push_back('s');
  }
  return str;
}

int usageError(std::ostream& ostrErr, std::string_view istrProblem) {
  ostrErr << "KorvelIndex: lint: " << istrProblem << '\n' << kUsage;
  return kError;
}

}  // namespace

int korvelLint(int argc, const char* const* argv, std::ostream& ostrOut, std::ostream& ostrErr) {
  Options options;
  bool fOptionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view istrArg = argv[i];
    if (fOptionsEnded || istrArg.size() < 2 || istrArg[0] != '-') {
      options.vecFiles.push_back(argv[i]);
    } else if (istrArg == "--") {
      fOptionsEnded = true;
    } else if (istrArg == "--werror") {
      options.fWerror = true;
    } else if (istrArg == "-w" || istrArg == "--quiet-warnings") {
      options.fQuietWarnings = true;
    } else {
      return usageError(ostrErr, "unknown option '" + std::string(istrArg) + "'");
    }
  }
  if (options.vecFiles.empty()) {
    return usageError(ostrErr, "no FILE given");
  }

  bool fUnreadable = false;
  unsigned long long ullFiles = 0;
  Linter linter(ostrOut, options);
  try {
    for (ULONG ulFile = 0; ulFile < options.vecFiles.size(); ++ulFile) {
      if (linter.lintFile(ulFile, ostrErr)) {
        ++ullFiles;
      } else {
        fUnreadable = true;
      }
    }
  } catch (const std::bad_alloc&) {
    linter.flush();
    ostrOut.flush();
    ostrErr << "KorvelIndex: lint: out of memory\n";
    return kError;
  }
  linter.flush();
  ostrOut.flush();
  ostrErr << counted(linter.errors(), "error") << ", " << counted(linter.warnings(), "warning") << " in "
          << counted(ullFiles, "file") << '\n';
  if (!ostrOut) {
    ostrErr << "KorvelIndex: cannot write the output\n";
    return kError;
  }
  if (fUnreadable) {
    return kError;
  }
  const bool fFound = linter.errors() > 0 || (options.fWerror && linter.warnings() > 0);
  return fFound ? kFound : kClean;
}
