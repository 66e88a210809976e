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
  const auto isBreak = [chTranslated](char ch) {
    return kDelimiters[static_cast<unsigned char>(ch)] || ch == chTranslated;
  };
  std::size_t ulWords = 0;
  std::size_t ulPos = 0;
  const std::size_t ulSize = istr.size();
  while (ulWords < ulMax) {
    while (ulPos < ulSize && isBreak(istr[ulPos])) {
      ++ulPos;
    }
    if (ulPos == ulSize) {
      break;
    }
    const std::size_t ulStart = ulPos;
    while (ulPos < ulSize && !isBreak(istr[ulPos])) {
      ++ulPos;
    }
    aWords[ulWords++] = istr.substr(ulStart, ulPos - ulStart);
  }
  return ulWords;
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
