/*
 * Trims texts and cuts them into words; the splitting is left to wordsByBreaks, fed with one
 * delimiter mask per block.
 */
#include "ByteString.hpp"

#include "ByteScan.hpp"

namespace bytes {

ByteView strip(ByteView istr) noexcept {
  std::size_t zBegin = 0;
  std::size_t zEnd = istr.size();
  while (zBegin < zEnd && isDelimiter(static_cast<unsigned char>(istr[zBegin]))) {
    ++zBegin;
  }
  // The test zEnd > zBegin ends this at once for a text of delimiters only, which gives an empty
  // view.
  while (zEnd > zBegin && isDelimiter(static_cast<unsigned char>(istr[zEnd - 1]))) {
    --zEnd;
  }
  return istr.substr(zBegin, zEnd - zBegin);
}

std::size_t splitWords(ByteView istr, char chTranslated, ByteView* aWords,
                       std::size_t zMax) noexcept {
  return wordsByBreaks(
      istr,
      [istr, chTranslated](std::size_t zBlock, std::size_t zBytes) {
        return BlockScan::delimiters(istr.data() + zBlock, zBytes, chTranslated);
      },
      aWords, zMax);
}

}  // namespace bytes
