#include "ByteString.hpp"

#include <algorithm>
#include <bit>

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
  // A block at a time: a word begins at a byte that is no break after one
  // that is, and ends at a break after a byte that is none.
  std::size_t aBegins[kMaxWords];
  std::size_t aEnds[kMaxWords];
  std::size_t ulBegins = 0;
  std::size_t ulEnds = 0;
  ulMax = std::min(ulMax, kMaxWords);
  std::uint64_t ullBreakBefore = 1;  // the text begins as after a break
  const std::size_t ulSize = istr.size();
  for (std::size_t ulBlock = 0; ulBlock < ulSize && ulEnds < ulMax; ulBlock += kBlockBytes) {
    const std::size_t ulBytes = std::min(kBlockBytes, ulSize - ulBlock);
    // Past the text everything counts as a break, so that the last word ends.
    const std::uint64_t ullBreaks = BlockScan::delimiters(istr.data() + ulBlock, ulBytes, chTranslated) | pastMask(ulBytes);
    const std::uint64_t ullBreaksBefore = ullBreaks << 1 | ullBreakBefore;
    std::uint64_t ullBegins = ~ullBreaks & ullBreaksBefore;
    std::uint64_t ullEnds = ullBreaks & ~ullBreaksBefore;
    ullBreakBefore = ullBreaks >> (kBlockBytes - 1);
    for (; ullBegins != 0 && ulBegins < ulMax; ullBegins &= ullBegins - 1) {
      aBegins[ulBegins++] = ulBlock + static_cast<std::size_t>(std::countr_zero(ullBegins));
    }
    for (; ullEnds != 0 && ulEnds < ulMax; ullEnds &= ullEnds - 1) {
      aEnds[ulEnds++] = ulBlock + static_cast<std::size_t>(std::countr_zero(ullEnds));
    }
  }
  if (ulBegins > ulEnds) {
    aEnds[ulEnds++] = ulSize;  // the last word fills the last block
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
