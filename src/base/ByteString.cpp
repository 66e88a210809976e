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

}  // namespace bytes
