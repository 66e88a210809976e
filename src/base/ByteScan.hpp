// Block scans: which bytes of a block of up to 64 bytes are of a kind, as a
// mask with bit i for byte i. With SSE2 (always there on x86-64) sixteen
// bytes are tested at once; elsewhere byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    return scan(p, ulBytes, [chA, chB](auto block) { return eq(block, chA) | eq(block, chB); });
  }

  static std::uint64_t delimiters(const char* p, std::size_t ulBytes, char chExtra) noexcept {
    return scan(p, ulBytes, [chExtra](auto block) { return isDelimiter(block) | eq(block, chExtra); });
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
  template <class Test>
  static std::uint64_t scan(const char* p, std::size_t ulBytes, Test test) noexcept {
    if (ulBytes < kLane) {
      char aLane[kLane] = {};
      std::memcpy(aLane, p, ulBytes);
      return bits(test(load(aLane))) & ~pastMask(ulBytes);
    }
    std::uint64_t ullMask = 0;
    std::size_t i = 0;
    for (; i + kLane <= ulBytes; i += kLane) {
      ullMask |= bits(test(load(p + i))) << i;
    }
    if (i < ulBytes) {
      ullMask |= (bits(test(load(p + ulBytes - kLane))) >> (i + kLane - ulBytes)) << i;
    }
    return ullMask;
  }
#else
  // One byte at a time: the tests give 0 or 1.
  using Block = unsigned char;

  static std::uint64_t eq(Block ch, char chWanted) noexcept { return ch == static_cast<unsigned char>(chWanted); }
  static std::uint64_t isDelimiter(Block ch) noexcept { return ch == 0x20 || (ch >= 0x09 && ch <= 0x0D); }

  template <class Test>
  static std::uint64_t scan(const char* p, std::size_t ulBytes, Test test) noexcept {
    std::uint64_t ullMask = 0;
    for (std::size_t i = 0; i < ulBytes; ++i) {
      ullMask |= test(static_cast<Block>(p[i])) << i;
    }
    return ullMask;
  }
#endif
};

}  // namespace bytes
