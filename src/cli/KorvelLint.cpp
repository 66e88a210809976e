#include "KorvelLint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "ConsoleTarget.hpp"
#include "Cp850.hpp"
#include "ExitStatus.hpp"
#include "HelpItem.hpp"
#include "IndexFileName.hpp"
#include "KorvelIndexFormat.hpp"
#include "OutputFile.hpp"
#include "RecordPlaces.hpp"
#include "SourceText.hpp"
#include "TextInput.hpp"
#include "Utf8.hpp"

namespace {

namespace format = korvel::format;

// A diagnostic not yet written; its text lies in the linter's scratch text.
struct Diagnostic {
  std::size_t zOffset;  // in the line's text, which has no carriage returns
  bool fError;
  std::size_t zTextBegin;
  std::size_t zTextEnd;
  std::optional<Place> placeFirst;  // where a repeated record came first
};

// One line as read: as it stands in the file, and its text, the bytes the
// tool reads, without carriage returns. Columns count in the former.
class LineText {
 public:
  void set(ByteView istrRaw) {
    zFirstReturn = std::min(istrRaw.find('\r'), istrRaw.size());
    if (zFirstReturn == istrRaw.size()) {
      istrText = istrRaw;
      return;
    }
    istrCopy.assign(istrRaw);
    istrCopy.erase(static_cast<std::size_t>(TextInput::dropReturns(istrCopy.data(), istrCopy.data() + istrCopy.size()) -
                                           istrCopy.data()));
    istrText = istrCopy;
    // Past the first carriage return inside the text, columns and offsets
    // part; the text's bytes get their columns written down.
    vecColumns.clear();
    if (zFirstReturn < istrText.size()) {
      for (std::size_t i = 0; i < istrRaw.size(); ++i) {
        if (istrRaw[i] != '\r') {
          vecColumns.push_back(static_cast<ULONG>(i + 1));
        }
      }
    }
  }

  ByteView text() const noexcept { return istrText; }

  // The 1-based column of the text's byte at zOffset.
  ULONG column(std::size_t zOffset) const noexcept {
    return static_cast<ULONG>(zOffset < zFirstReturn ? zOffset + 1 : vecColumns[zOffset]);
  }

  std::size_t offsetOf(ByteView istrPart) const noexcept {
    return static_cast<std::size_t>(istrPart.data() - istrText.data());
  }

 private:
  ByteView istrText;
  std::size_t zFirstReturn = 0;
  ByteString istrCopy;
  std::vector<ULONG> vecColumns;
};

bool hasDot(ByteView istrWord) { return istrWord.find('.') != ByteView::npos; }

// Whether a file was saved as UTF-8: it holds a multi-byte sequence and no
// byte that UTF-8 cannot hold there. Code page 850 letters almost never form
// such sequences, so a file of them is told apart at its first letter.
class Utf8Watch {
 public:
  // Looks at one line as it stands in the file; here is its place.
  void look(ByteView istrRaw, Place placeHere) {
    if (fBroken) {
      return;
    }
    for (std::size_t i = firstHighByte(istrRaw, 0); i < istrRaw.size(); i = firstHighByte(istrRaw, i)) {
      const std::size_t zLength = utf8::multiByteLength(istrRaw, i);
      if (zLength == 0) {
        fBroken = true;
        return;
      }
      placeHere.ulColumn = static_cast<ULONG>(i + 1);
      if (!placeFirst) {
        placeFirst = placeHere;
      }
      const char32_t chCode = utf8::codeAt(istrRaw, i, zLength);
      if (!cp850ByteOf(chCode)) {
        vecLacking.push_back({placeHere, chCode});
      }
      i += zLength;
    }
  }

  // The first multi-byte sequence of a file in UTF-8.
  std::optional<Place> utf8Place() const { return fBroken ? std::nullopt : placeFirst; }

  struct Lacking {
    Place place;
    char32_t chCode;
  };
  // The characters of a file in UTF-8 that have no code page 850 byte.
  const std::vector<Lacking>& lacking() const noexcept { return vecLacking; }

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

  std::optional<Place> placeFirst;
  std::vector<Lacking> vecLacking;
  bool fBroken = false;
};

// Whether the file is a lookup index: its record count, first offset and
// end offset agree with its size, as the reader requires (an index without
// records is its header alone). A text's first bytes, taken as a count,
// ask for more bytes than it has.
bool isIndexFile(const char* pszName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pszName, ec)) {
    return false;
  }
  const std::uintmax_t ullSize = std::filesystem::file_size(pszName, ec);
  std::ifstream ifstr(pszName, std::ios::binary);
  std::array<char, format::kHeaderBytes> aHeader{};
  if (ec || !ifstr.read(aHeader.data(), aHeader.size())) {
    return false;
  }
  const std::uint64_t ullRecords = format::le32(aHeader.data());
  const std::uint64_t ullBegin = format::recordsBegin(ullRecords);
  std::array<char, format::kNumberBytes> aEnd{};
  const std::uint64_t ullFirst = format::le32(aHeader.data() + format::kNumberBytes);
  return ullBegin <= ullSize && ullFirst == ullBegin &&
         ifstr.seekg(static_cast<std::streamoff>(format::entryAt(ullRecords))) &&
         ifstr.read(aEnd.data(), aEnd.size()) && format::le32(aEnd.data()) == ullSize;
}

class Linter {
 public:
  Linter(std::ostream& ostrOut, const LintOptions& options) : ostrOut(ostrOut), options(options) {
    if (!options.fQuietWarnings) {
      recordPlaces.reserve(expectedRecords());
    }
  }

  // Checks one file; false when it cannot be opened or read to its end.
  bool lintFile(ULONG ulFile, std::ostream& ostrErr) {
    const char* pszName = options.vecFiles[ulFile].c_str();
    // The kz.ndx that KorvelPrepare would write here: named among the
    // files, as "*.ndx" does, it is no source file and reads as empty.
    if (OutputFile::isSameFile(pszName, kIndexFileName)) {
      return true;
    }
    if (isIndexFile(pszName)) {
      ostrErr << "KorvelIndex: " << pszName << ": a lookup index file, which 'KorvelIndex check' reads, "
              << "not an index source file\n";
      return false;
    }
    TextInput input(pszName, true);
    if (!input.isOpen()) {
      ostrErr << "KorvelIndex: " << pszName << ": cannot open: " << std::strerror(errno) << '\n';
      return false;
    }
    ByteView istrRaw;
    Utf8Watch utf8Watch;
    for (ULONG ulLine = 1; input.readLine(istrRaw); ++ulLine) {
      if (ulLine == 1 && !checkEncoding(istrRaw, ulFile)) {
        break;
      }
      if (!options.fQuietWarnings) {
        utf8Watch.look(istrRaw, {ulFile, ulLine, 0});
      }
      lineText.set(istrRaw);
      lintLine({ulFile, ulLine, 0});
    }
    if (input.bad()) {
      ostrErr << "KorvelIndex: " << pszName << ": cannot read: " << std::strerror(errno) << '\n';
      return false;
    }
    if (const std::optional<Place> placeFirst = utf8Watch.utf8Place()) {
      ++ullWarnings;
      const std::size_t zLineBegin = writePlace(*placeFirst);
      istrOut.append("warning: the file is in UTF-8, but help viewers read code page 850 and show its "
                    "letters wrongly; convert it with KorvelIndex convert");
      endLine(zLineBegin);
      for (const Utf8Watch::Lacking& lacking : utf8Watch.lacking()) {
        ++ullWarnings;
        const std::size_t zLackingBegin = writePlace(lacking.place);
        istrOut.append("warning: ").append(unicodeName(lacking.chCode)).append(" has no byte in code page 850; ");
        const std::optional<ByteView> optEquivalent = sourceText::equivalentOf(lacking.chCode);
        if (!optEquivalent) {
          istrOut.append("convert leaves it out");
        } else if (optEquivalent->empty()) {
          istrOut.append("convert drops it");
        } else {
          istrOut.append("convert writes ").append(sourceText::quoted(*optEquivalent));
        }
        endLine(zLackingBegin);
      }
    }
    return true;
  }

  // Hands the diagnostics written so far to the output stream.
  void flush() {
    ostrOut.write(istrOut.data(), static_cast<std::streamsize>(istrOut.size()));
    istrOut.clear();
  }

  unsigned long long errors() const noexcept { return ullErrors; }
  unsigned long long warnings() const noexcept { return ullWarnings; }

 private:
  // A byte-order mark, or UTF-16 text, which KorvelPrepare reads as bytes:
  // the mark is taken off line 1, whose columns then count after it; false
  // for UTF-16, whose lines are not linted.
  bool checkEncoding(ByteView& istrLine, ULONG ulFile) {
    const sourceText::Detected detected = sourceText::detect(istrLine);
    if (detected.eEncoding == sourceText::Encoding::bytes) {
      return true;
    }
    ++ullErrors;
    const std::size_t zLineBegin = writePlace({ulFile, 1, 1});
    const ByteView istrName = sourceText::nameOf(detected.eEncoding);
    const bool fUtf16 = detected.eEncoding != sourceText::Encoding::utf8;
    if (!fUtf16) {
      istrOut.append("error: the file begins with a UTF-8 byte-order mark, which KorvelPrepare reads as bytes of ")
          .append("line 1; convert the file with KorvelIndex convert");
    } else {
      istrOut.append("error: the file is in ").append(istrName);
      istrOut.append(detected.zMarkBytes > 0 ? " with a byte-order mark" : "");
      istrOut.append(", in which KorvelPrepare finds no items; convert it with KorvelIndex convert");
    }
    endLine(zLineBegin);
    istrLine.remove_prefix(detected.zMarkBytes);
    return !fUtf16;
  }

  // The line as KorvelPrepare takes it: stripped, read past unless it begins
  // with "(", then cut into items until one fails.
  void lintLine(Place placeHere) {
    const ByteView istrLine = bytes::strip(lineText.text());
    if (istrLine.empty()) {
      return;
    }
    const std::size_t zStrip = lineText.offsetOf(istrLine);
    // Under --quiet-warnings only faults are looked for.
    if (!holdsItems(istrLine)) {
      if (!options.fQuietWarnings) {
        checkComment(istrLine, zStrip);
        report(placeHere);
      }
      return;
    }
    // Each item's diagnostics lie between its brackets and a fault lies after
    // the items, so writing them item by item keeps the line's column order,
    // and a line of a million items needs no list of them.
    ItemParse itemParse;
    forEachItem(
        istrLine,
        [&](const HelpItem& item, ULONG) {
          if (!options.fQuietWarnings) {
            checkItem(item, itemParse, zStrip + itemParse.ulOpen - 1, placeHere);
          }
          report(placeHere);
        },
        [&](ULONG ulStart) {
          fault(istrLine, zStrip, ulStart, itemParse);
          report(placeHere);
        },
        &itemParse);
  }

  // Items take some 45 bytes of source, comments included. Sized for one in
  // 48 bytes, the duplicate table holds about half as many records as slots
  // and still rarely has to grow; a smaller table misses the cache less. A
  // file whose size cannot be told counts nothing.
  std::size_t expectedRecords() const {
    constexpr std::uintmax_t kBytesPerRecord = 48;
    std::uintmax_t ullBytes = 0;
    for (const ByteString& istrName : options.vecFiles) {
      std::error_code ec;
      const std::uintmax_t ullSize = std::filesystem::file_size(istrName, ec);
      ullBytes += ec ? 0 : ullSize;
    }
    return static_cast<std::size_t>(std::min<std::uintmax_t>(ullBytes / kBytesPerRecord, SIZE_MAX));
  }

  // Why parseItem failed, at the byte where it did.
  void fault(ByteView istrLine, std::size_t zStrip, ULONG ulStart, const ItemParse& itemParse) {
    if (itemParse.ulOpen == 0) {
      // A stripped line ends with a byte that is no delimiter, so one follows.
      std::size_t zPos = ulStart - 1;
      while (bytes::isDelimiter(static_cast<unsigned char>(istrLine[zPos]))) {
        ++zPos;
      }
      add(zStrip + zPos, true, "bytes after the last item do not form an item");
    } else if (itemParse.ulClose == 0) {
      add(zStrip + itemParse.ulOpen - 1, true, "\"(\" is never closed");
    } else {
      add(zStrip + itemParse.ulOpen - 1, true, "empty item \"()\"");
    }
  }

  // A line that does not begin with "(" is read past, even when it holds an
  // item: most likely a slip before the bracket. A bracketed aside of a word
  // or two in a comment names no book file (a word with a dot from word 3
  // on) and is left alone.
  void checkComment(ByteView istrLine, std::size_t zStrip) {
    const std::size_t zOpen = istrLine.find('(');
    if (zOpen == ByteView::npos) {
      return;
    }
    HelpItem item;
    ItemParse itemParse;
    if (item.parseItem(istrLine, static_cast<ULONG>(zOpen + 1), &itemParse) != 0 &&
        std::any_of(itemParse.aWords.begin() + 2, itemParse.aWords.begin() + std::max<std::size_t>(itemParse.zWords, 2),
                    hasDot)) {
      add(zStrip, false, "the line does not begin with \"(\", so its item is read as a comment");
    }
  }

  void checkItem(const HelpItem& item, const ItemParse& itemParse, std::size_t zOpen, const Place& placeHere) {
    const auto& aWords = itemParse.aWords;
    const format::RecordFields aFields = item.fields();
    istrRecord.resize(format::recordSize(aFields));
    format::putRecord(aFields, istrRecord.data());
    const std::uint64_t ullHash = RecordPlaces::hash(istrRecord);
    recordPlaces.prefetch(ullHash);
    checkEmptyWord(lineText.text().substr(zOpen + 1, itemParse.ulClose - itemParse.ulOpen - 1), zOpen + 1);
    // A conversion that writes "?" for each letter it lacks leaves keywords
    // of nothing else; a lone "?" may be meant.
    if (aWords[0].size() > 1 && aWords[0].find_first_not_of('?') == ByteView::npos) {
      add(lineText.offsetOf(aWords[0]), false,
          {"keyword \"", aWords[0], "\" is all question marks, what a lossy conversion leaves of letters it lacks"});
    }
    if (itemParse.zWords < 3) {
      add(zOpen, false, "the item names no book: word 3 is empty");
    } else if (!hasDot(aWords[2])) {
      for (std::size_t w = 3; w < itemParse.zWords; ++w) {
        if (hasDot(aWords[w])) {
          const char szWord[] = {static_cast<char>('1' + w), '\0'};
          add(lineText.offsetOf(aWords[2]), false,
              {"book \"", aWords[2], "\" has no dot, but word ", szWord, " \"", aWords[w],
               "\" has one: one word too many before the book?"});
          break;
        }
      }
    }
    if (itemParse.zWords == bytes::kMaxWords) {
      add(lineText.offsetOf(aWords[6]), false,
          {"more than six words: \"", aWords[6], "\" and any after it are read past"});
    }
    const Place placeItem{placeHere.ulFile, placeHere.ulLine, lineText.column(zOpen)};
    if (std::optional<Place> placeFirst = recordPlaces.firstPlace(ullHash, placeItem)) {
      add(zOpen, false, "the item repeats an earlier one exactly", placeFirst);
    }
  }

  // Two commas with nothing but delimiters between them, or a comma with
  // nothing before it in the item, stand for an empty word that the reading
  // does not see: a word after it moves up one place.
  void checkEmptyWord(ByteView istrItem, std::size_t zBegin) {
    const auto isBlank = [](char ch) { return ch == ',' || bytes::isDelimiter(static_cast<unsigned char>(ch)); };
    std::size_t zFrom = 0;
    for (std::size_t zComma = istrItem.find(','); zComma != ByteView::npos;
         zFrom = zComma + 1, zComma = istrItem.find(',', zFrom)) {
      const ByteView istrGap = istrItem.substr(zFrom, zComma - zFrom);
      if (std::all_of(istrGap.begin(), istrGap.end(), isBlank)) {
        const ByteView istrAfter = istrItem.substr(zComma + 1);
        if (!std::all_of(istrAfter.begin(), istrAfter.end(), isBlank)) {
          add(zBegin + zComma, false,
              "empty word: commas count as blanks, so the words after it move up one place");
        }
        return;
      }
    }
  }

  void add(std::size_t zOffset, bool fError, ByteView istrText, std::optional<Place> placeFirst = std::nullopt) {
    add(zOffset, fError, {istrText}, placeFirst);
  }

  // The text is the pieces one after another.
  void add(std::size_t zOffset, bool fError, std::initializer_list<ByteView> listText,
           std::optional<Place> placeFirst = std::nullopt) {
    if (fError) {
      ++ullErrors;
    } else if (options.fQuietWarnings) {
      return;
    } else {
      ++ullWarnings;
    }
    const std::size_t zTextBegin = istrTexts.size();
    for (const ByteView istrPiece : listText) {
      istrTexts.append(istrPiece);
    }
    vecFound.push_back({zOffset, fError, zTextBegin, istrTexts.size(), placeFirst});
  }

  void writeNumber(ULONG ulNumber) {
    char aDigits[16];
    const std::to_chars_result result = std::to_chars(std::begin(aDigits), std::end(aDigits), ulNumber);
    istrOut.append(aDigits, result.ptr);
  }

  // Begins a diagnostic line with its place; tells where the line begins.
  std::size_t writePlace(const Place& place) {
    const std::size_t zLineBegin = istrOut.size();
    istrOut.append(options.vecFiles[place.ulFile]).push_back(':');
    writeNumber(place.ulLine);
    istrOut.push_back(':');
    writeNumber(place.ulColumn);
    istrOut.append(": ");
    return zLineBegin;
  }

  // Ends the diagnostic line that begins at zLineBegin. The texts of lint's
  // own are printable, so on a terminal the line's control characters, all
  // from the file names and quoted words, are shown.
  void endLine(std::size_t zLineBegin) {
    if (options.fTerminal) {
      const ByteString istrShown = showControls(ByteView(istrOut).substr(zLineBegin));
      istrOut.replace(zLineBegin, ByteString::npos, istrShown);
    }
    istrOut.push_back('\n');
  }

  // The diagnostics found since the last report, in the order of their
  // columns. They are few, so they are sorted in place by insertion, equal
  // columns in the order found.
  void report(Place placeHere) {
    if (vecFound.empty()) {
      return;
    }
    for (auto it = vecFound.begin() + 1; it < vecFound.end(); ++it) {
      std::rotate(std::upper_bound(vecFound.begin(), it, *it,
                                   [](const Diagnostic& a, const Diagnostic& b) { return a.zOffset < b.zOffset; }),
                  it, it + 1);
    }
    for (const Diagnostic& diagnostic : vecFound) {
      placeHere.ulColumn = lineText.column(diagnostic.zOffset);
      const std::size_t zLineBegin = writePlace(placeHere);
      istrOut.append(diagnostic.fError ? "error: " : "warning: ")
          .append(istrTexts, diagnostic.zTextBegin, diagnostic.zTextEnd - diagnostic.zTextBegin);
      endLine(zLineBegin);
      if (diagnostic.placeFirst) {
        const std::size_t zNoteBegin = writePlace(*diagnostic.placeFirst);
        istrOut.append("note: first here");
        endLine(zNoteBegin);
      }
    }
    vecFound.clear();
    istrTexts.clear();
    if (istrOut.size() >= kOutBytes) {
      flush();
    }
  }

  // Diagnostics are written in blocks of about this size.
  static constexpr std::size_t kOutBytes = std::size_t{1} << 16;

  std::ostream& ostrOut;
  const LintOptions& options;
  LineText lineText;
  std::vector<Diagnostic> vecFound;  // not yet reported
  ByteString istrTexts;              // their texts
  ByteString istrOut;                // written, not yet flushed
  ByteString istrRecord;
  RecordPlaces recordPlaces;
  unsigned long long ullErrors = 0;
  unsigned long long ullWarnings = 0;
};

// "1 error", "2 errors".
ByteString counted(unsigned long long ullCount, ByteView istrThing) {
  ByteString istr = std::to_string(ullCount);
  istr.append(" ").append(istrThing);
  if (ullCount != 1) {
    istr.push_back('s');
  }
  return istr;
}

}  // namespace

int lintFiles(const LintOptions& options, std::ostream& ostrOut, std::ostream& ostrErr) {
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
    return exitStatus::kError;
  }
  linter.flush();
  ostrOut.flush();
  ostrErr << counted(linter.errors(), "error") << ", " << counted(linter.warnings(), "warning") << " in "
          << counted(ullFiles, "file") << '\n';
  if (fUnreadable) {
    return exitStatus::kError;
  }
  const bool fFound = linter.errors() > 0 || (options.fWerror && linter.warnings() > 0);
  return fFound ? exitStatus::kNegative : exitStatus::kSuccess;
}
