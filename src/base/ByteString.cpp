#include "ByteString.hpp"

#include <array>

namespace bytes {

namespace {

constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> aTable{};
  for (std::size_t ch = 0; ch < aTable.size(); ++ch) {
    aTable[ch] = isDelimiter(static_cast<unsigned char>(ch));
  }
  return aTable;
}();

}  // namespace

ByteView strip(ByteView istr) noexcept {
  std::size_t ulBegin = 0;
  std::size_t ulEnd = istr.size();
  while (ulBegin < ulEnd && isDelimiter(static_cast<unsigned char>(istr[ulBegin]))) {
    ++ulBegin;
  }
  while (ulEnd > ulBegin && isDelimiter(static_cast<unsigned char>(istr[ulEnd - 1]))) {
    --ulEnd;
  }
  return istr.substr(ulBegin, ulEnd - ulBegin);
}

std::size_t splitWords(ByteView istr, char chTranslated, ByteView* aWords,
                       std::size_t ulMax) noexcept {
  // Without branches on the bytes: at every byte the places where a word
  // would begin and end are written down, and counted only where a word
  // does begin or end. Items are many short words, and branching on each
  // boundary would cost a misprediction every few bytes.
  constexpr std::size_t kSlots = kMaxWords + 1;
  std::size_t aBegins[kSlots];
  std::size_t aEnds[kSlots];
  std::size_t ulBegins = 0;
  std::size_t ulEnds = 0;
  ulMax = std::min(ulMax, kMaxWords);
  bool fBreakBefore = true;
  const std::size_t ulSize = istr.size();
  for (std::size_t i = 0; i < ulSize && ulEnds < ulMax; ++i) {
    const char ch = istr[i];
    const bool fBreak = kDelimiters[static_cast<unsigned char>(ch)] || ch == chTranslated;
    aBegins[ulBegins] = i;
    ulBegins += !fBreak && fBreakBefore;
    aEnds[ulEnds] = i;
    ulEnds += fBreak && !fBreakBefore;
    fBreakBefore = fBreak;
  }
  if (ulBegins > ulEnds) {
    aEnds[ulEnds++] = ulSize;  // the last word runs to the end
  }
  for (std::size_t w = 0; w < ulEnds; ++w) {
    aWords[w] = istr.substr(aBegins[w], aEnds[w] - aBegins[w]);
  }
  return ulEnds;
}

std::uint64_t prefix(ByteView istr) noexcept {
  std::uint64_t ullPrefix = 0;
  const std::size_t ulTaken = istr.size() < 8 ? istr.size() : 8;
  for (std::size_t i = 0; i < ulTaken; ++i) {
    ullPrefix |= std::uint64_t{static_cast<unsigned char>(istr[i])} << (56 - 8 * i);
  }
  return ullPrefix;
}

}  // namespace bytes
