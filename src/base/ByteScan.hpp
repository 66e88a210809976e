// Block scans: which bytes of a block of up to 64 bytes are of a kind, as a
// mask with bit i for byte i. With SSE2 (always there on x86-64) sixteen
// bytes are tested at once; elsewhere byte by byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ByteString.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytes {

constexpr std::size_t kBlockBytes = 64;

// Bits at and above ulBytes of a block set.
constexpr std::uint64_t pastMask(std::size_t ulBytes) noexcept {
  return ulBytes >= kBlockBytes ? 0 : ~std::uint64_t{0} << ulBytes;
}

// Masks of bytes equal to chA or chB, and of word delimiters (0x09 to 0x0D
// and 0x20) or chExtra, over the ulBytes (at most kBlockBytes) at p; nothing
// outside them is read. Bits at and above ulBytes are clear.
class BlockScan {
 public:
  static std::uint64_t either(const char* p, std::size_t ulBytes, char chA, char chB) noexcept {
    return scan<1>(p, ulBytes, [chA, chB](auto block) { return std::array{eq(block, chA) | eq(block, chB)}; })[0];
  }

  static std::uint64_t delimiters(const char* p, std::size_t ulBytes, char chExtra) noexcept {
    return scan<1>(p, ulBytes, [chExtra](auto block) { return std::array{isDelimiter(block) | eq(block, chExtra)}; })[0];
  }

  // Both of the above from one pass over the bytes: {either, delimiters}.
  static std::array<std::uint64_t, 2> eitherAndDelimiters(const char* p, std::size_t ulBytes, char chA, char chB,
                                                          char chExtra) noexcept {
    return scan<2>(p, ulBytes, [chA, chB, chExtra](auto block) {
      return std::array{eq(block, chA) | eq(block, chB), isDelimiter(block) | eq(block, chExtra)};
    });
  }

 private:
#if defined(__SSE2__)
  using Block = __m128i;
  static constexpr std::size_t kLane = 16;

  static Block load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static std::uint64_t bits(Block block) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(block)));
  }
  static Block eq(Block block, char ch) noexcept { return _mm_cmpeq_epi8(block, _mm_set1_epi8(ch)); }
  // 0x09 to 0x0D: after subtracting 0x89 with wrap-around they are the
  // signed bytes -128 to -124, the only ones below -123.
  static Block isDelimiter(Block block) noexcept {
    const Block shifted = _mm_sub_epi8(block, _mm_set1_epi8(static_cast<char>(0x89)));
    return _mm_or_si128(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-123)), eq(block, ' '));
  }

  // Sixteen bytes at a time; a last part shorter than that is taken from the
  // sixteen bytes that end the block, so nothing past it is read. A block
  // shorter than sixteen bytes is copied behind zero bytes.
  template <std::size_t kMasks, class Test>
  static std::array<std::uint64_t, kMasks> scan(const char* p, std::size_t ulBytes, Test test) noexcept {
    std::array<std::uint64_t, kMasks> aMasks{};
    // The lane's bits from uSkip on go to the mask from bit ulAt on.
    const auto take = [&](Block block, std::size_t uSkip, std::size_t ulAt) {
      const auto aHits = test(block);
      for (std::size_t m = 0; m < kMasks; ++m) {
        aMasks[m] |= (bits(aHits[m]) >> uSkip) << ulAt;
      }
    };
    if (ulBytes < kLane) {
      char aLane[kLane] = {};
      std::memcpy(aLane, p, ulBytes);
      take(load(aLane), 0, 0);
      for (std::uint64_t& ullMask : aMasks) {
        ullMask &= ~pastMask(ulBytes);
      }
      return aMasks;
    }
    std::size_t i = 0;
    for (; i + kLane <= ulBytes; i += kLane) {
      take(load(p + i), 0, i);
    }
    if (i < ulBytes) {
      take(load(p + ulBytes - kLane), i + kLane - ulBytes, i);
    }
    return aMasks;
  }
#else
  // One byte at a time: the tests give 0 or 1.
  using Block = unsigned char;

  static std::uint64_t eq(Block ch, char chWanted) noexcept { return ch == static_cast<unsigned char>(chWanted); }
  static std::uint64_t isDelimiter(Block ch) noexcept { return ch == 0x20 || (ch >= 0x09 && ch <= 0x0D); }

  template <std::size_t kMasks, class Test>
  static std::array<std::uint64_t, kMasks> scan(const char* p, std::size_t ulBytes, Test test) noexcept {
    std::array<std::uint64_t, kMasks> aMasks{};
    for (std::size_t i = 0; i < ulBytes; ++i) {
      const auto aHits = test(static_cast<Block>(p[i]));
      for (std::size_t m = 0; m < kMasks; ++m) {
        aMasks[m] |= aHits[m] << i;
      }
    }
    return aMasks;
  }
#endif
};

// The words of istr, as splitWords finds them, with the breaks between them
// (delimiters and any bytes read as blanks) told by breaksAt(ulBlock,
// ulBytes): the mask of the ulBytes bytes from ulBlock on, in blocks of
// kBlockBytes. Stores the first ulMax words (at most kMaxWords) into aWords
// and returns how many were stored; no block after the last word's is asked
// for.
template <class Breaks>
std::size_t wordsByBreaks(ByteView istr, Breaks breaksAt, ByteView* aWords, std::size_t ulMax) noexcept {
  // A word begins at a byte that is no break after one that is, and ends at
  // a break after a byte that is none.
  std::size_t aBegins[kMaxWords];
  std::size_t aEnds[kMaxWords];
  std::size_t ulBegins = 0;
  std::size_t ulEnds = 0;
  ulMax = ulMax < kMaxWords ? ulMax : kMaxWords;
  std::uint64_t ullBreakBefore = 1;  // the text begins as after a break
  const std::size_t ulSize = istr.size();
  for (std::size_t ulBlock = 0; ulBlock < ulSize && ulEnds < ulMax; ulBlock += kBlockBytes) {
    const std::size_t ulBytes = ulSize - ulBlock < kBlockBytes ? ulSize - ulBlock : kBlockBytes;
    // Past the text everything counts as a break, so that the last word ends.
    const std::uint64_t ullBreaks = breaksAt(ulBlock, ulBytes) | pastMask(ulBytes);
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

}  // namespace bytes
