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

// Bits at and above zBytes of a block set.
constexpr std::uint64_t pastMask(std::size_t zBytes) noexcept {
  return zBytes >= kBlockBytes ? 0 : ~std::uint64_t{0} << zBytes;
}

// Masks of bytes equal to chA or chB, and of word delimiters (0x09 to 0x0D
// and 0x20) or chExtra, over the zBytes (at most kBlockBytes) at p; nothing
// outside them is read. Bits at and above zBytes are clear.
class BlockScan {
 public:
  static std::uint64_t either(const char* p, std::size_t zBytes, char chA, char chB) noexcept {
    return scan<1>(p, zBytes, [chA, chB](auto block) { return std::array{eq(block, chA) | eq(block, chB)}; })[0];
  }

  static std::uint64_t delimiters(const char* p, std::size_t zBytes, char chExtra) noexcept {
    return scan<1>(p, zBytes, [chExtra](auto block) { return std::array{isDelimiter(block) | eq(block, chExtra)}; })[0];
  }

  // Both of the above from one pass over the bytes: {either, delimiters}.
  static std::array<std::uint64_t, 2> eitherAndDelimiters(const char* p, std::size_t zBytes, char chA, char chB,
                                                          char chExtra) noexcept {
    return scan<2>(p, zBytes, [chA, chB, chExtra](auto block) {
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
  static std::array<std::uint64_t, kMasks> scan(const char* p, std::size_t zBytes, Test test) noexcept {
    std::array<std::uint64_t, kMasks> aMasks{};
    // The lane's bits from zSkip on go to the mask from bit zAt on.
    const auto take = [&](Block block, std::size_t zSkip, std::size_t zAt) {
      const auto aHits = test(block);
      for (std::size_t j = 0; j < kMasks; ++j) {
        aMasks[j] |= (bits(aHits[j]) >> zSkip) << zAt;
      }
    };
    if (zBytes < kLane) {
      char aLane[kLane] = {};
      std::memcpy(aLane, p, zBytes);
      take(load(aLane), 0, 0);
      for (std::uint64_t& ullMask : aMasks) {
        ullMask &= ~pastMask(zBytes);
      }
      return aMasks;
    }
    std::size_t i = 0;
    for (; i + kLane <= zBytes; i += kLane) {
      take(load(p + i), 0, i);
    }
    if (i < zBytes) {
      take(load(p + zBytes - kLane), i + kLane - zBytes, i);
    }
    return aMasks;
  }
#else
  // One byte at a time: the tests give 0 or 1.
  using Block = unsigned char;

  static std::uint64_t eq(Block uch, char chWanted) noexcept { return uch == static_cast<unsigned char>(chWanted); }
  static std::uint64_t isDelimiter(Block uch) noexcept { return bytes::isDelimiter(uch) ? 1 : 0; }

  template <std::size_t kMasks, class Test>
  static std::array<std::uint64_t, kMasks> scan(const char* p, std::size_t zBytes, Test test) noexcept {
    std::array<std::uint64_t, kMasks> aMasks{};
    for (std::size_t i = 0; i < zBytes; ++i) {
      const auto aHits = test(static_cast<Block>(p[i]));
      for (std::size_t j = 0; j < kMasks; ++j) {
        aMasks[j] |= aHits[j] << i;
      }
    }
    return aMasks;
  }
#endif
};

// The words of istr, as splitWords finds them, with the breaks between them
// (delimiters and any bytes read as blanks) told by breaksAt(zBlock,
// zBytes): the mask of the zBytes bytes from zBlock on, in blocks of
// kBlockBytes. Stores the first zMax words (at most kMaxWords) into aWords
// and returns how many were stored; no block after the last word's is asked
// for.
template <class Breaks>
std::size_t wordsByBreaks(ByteView istr, Breaks breaksAt, ByteView* aWords, std::size_t zMax) noexcept {
  // A word begins at a byte that is no break after one that is, and ends at
  // a break after a byte that is none.
  std::size_t aBegins[kMaxWords];
  std::size_t aEnds[kMaxWords];
  std::size_t zBegins = 0;
  std::size_t zEnds = 0;
  zMax = zMax < kMaxWords ? zMax : kMaxWords;
  std::uint64_t ullBreakBefore = 1;  // the text begins as after a break
  const std::size_t zSize = istr.size();
  for (std::size_t zBlock = 0; zBlock < zSize && zEnds < zMax; zBlock += kBlockBytes) {
    const std::size_t zBytes = zSize - zBlock < kBlockBytes ? zSize - zBlock : kBlockBytes;
    // Past the text everything counts as a break, so that the last word ends.
    const std::uint64_t ullBreaks = breaksAt(zBlock, zBytes) | pastMask(zBytes);
    const std::uint64_t ullBreaksBefore = ullBreaks << 1 | ullBreakBefore;
    std::uint64_t ullBegins = ~ullBreaks & ullBreaksBefore;
    std::uint64_t ullEnds = ullBreaks & ~ullBreaksBefore;
    ullBreakBefore = ullBreaks >> (kBlockBytes - 1);
    for (; ullBegins != 0 && zBegins < zMax; ullBegins &= ullBegins - 1) {
      aBegins[zBegins++] = zBlock + static_cast<std::size_t>(std::countr_zero(ullBegins));
    }
    for (; ullEnds != 0 && zEnds < zMax; ullEnds &= ullEnds - 1) {
      aEnds[zEnds++] = zBlock + static_cast<std::size_t>(std::countr_zero(ullEnds));
    }
  }
  if (zBegins > zEnds) {
    aEnds[zEnds++] = zSize;  // the last word fills the last block
  }
  for (std::size_t i = 0; i < zEnds; ++i) {
    aWords[i] = istr.substr(aBegins[i], aEnds[i] - aBegins[i]);
  }
  return zEnds;
}

}  // namespace bytes
