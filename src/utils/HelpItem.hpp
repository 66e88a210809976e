// An index item and the rules for the lines of an index source file: how a
// line holds items and how each is cut out of it.
#pragma once

#include <array>
#include <cstddef>

#include "BinaryOutput.hpp"
#include "ByteScan.hpp"
#include "ByteString.hpp"
#include "KorvelIndexFormat.hpp"

// What parseItem saw, for a caller that explains a line: where the item's
// brackets lie and its words, so that a fault or a slip can be placed.
struct ItemParse {
  ULONG ulOpen = 0;        // position of the bracket that opens the item; 0: none
  ULONG ulClose = 0;       // of the one that closes it; 0: none
  std::size_t zWords = 0;  // words stored, at most bytes::kMaxWords
  std::array<ByteView, bytes::kMaxWords> aWords{};
};

// One index item: a keyword, the help book file it names and up to three
// index words. A parsed item refers to the bytes of the line it came from;
// the item collection copies those bytes when it keeps the item.
class HelpItem {
 public:
  HelpItem() = default;
  HelpItem(ByteView istrTopic, ByteView istrInfFile, ByteView istrIndex1, ByteView istrIndex2,
           ByteView istrIndex3) noexcept;
  HelpItem(const HelpItem&) = default;
  HelpItem& operator=(const HelpItem& itemOther);
  ~HelpItem() = default;

  // Takes the bracketed item that begins at or after the 1-based position
  // ulStart. Returns the position after its closing bracket, or 0 when there
  // is no complete, non-empty item; the fields are then left unchanged.
  // pParse, when given, learns where the brackets and words are; the words
  // then go on one past the sixth, so that more than six can be told.
  ULONG parseItem(ByteView istrLine, ULONG ulStart, ItemParse* pParse = nullptr);

  // Record length in bytes: every field followed by one blank.
  ULONG getLength() const;
  // The same, in a width that cannot wrap.
  std::size_t recordSize() const noexcept;
  void write(BinaryOutput& ofstrNDX) const;

  // Orders by keyword alone, byte-wise over unsigned bytes.
  bool operator<(const HelpItem& itemOther) const;

  // The five fields in record order.
  korvel::format::RecordFields fields() const noexcept {
    return {istrTopic, istrInfFile, istrIndex1, istrIndex2, istrIndex3};
  }

 private:
  ByteView istrTopic;
  ByteView istrInfFile;
  ByteView istrIndex1;
  ByteView istrIndex2;
  ByteView istrIndex3;
};

// The rule for the lines of an index source file: a line, stripped, holds
// items when it begins with "("; the tool reads past every other line.
inline bool holdsItems(ByteView istrStripped) noexcept { return !istrStripped.empty() && istrStripped.front() == '('; }

// Cuts a stripped line that holds items into items, from position 1 until
// one fails: onItem(item, ulStart) for each item, then onFault(ulStart) for
// the first that fails, which ends the line. ulStart is where parseItem
// began; pParse, when given, tells each of them as parseItem does.
template <class OnItem, class OnFault>
void forEachItem(ByteView istrLine, OnItem&& onItem, OnFault&& onFault, ItemParse* pParse = nullptr) {
  const auto ulLength = static_cast<ULONG>(istrLine.size());
  ULONG ulPos = 1;
  while (ulPos < ulLength) {
    HelpItem item;
    if (pParse != nullptr) {
      *pParse = ItemParse{};
    }
    const ULONG ulStart = ulPos;
    ulPos = item.parseItem(istrLine, ulPos, pParse);
    if (ulPos == 0) {
      onFault(ulStart);
      return;
    }
    onItem(item, ulStart);
  }
}
