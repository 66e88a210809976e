#include "ByteString.hpp"

#include "ByteScan.hpp"

namespace bytes {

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
  return wordsByBreaks(
      istr,
      [istr, chTranslated](std::size_t ulBlock, std::size_t ulBytes) {
        return BlockScan::delimiters(istr.data() + ulBlock, ulBytes, chTranslated);
      },
      aWords, ulMax);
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
