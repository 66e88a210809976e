// Finding two bytes one after the other (or one byte) in a long text, the
// search's scan for a query's rarest pair. With SSE2 (always there on
// x86-64) thirty-two places are tested at a time; elsewhere, WebAssembly
// among them, eight, in the bits of a word.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ByteWords.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel::scan {

// The first place from zFrom on where istrText holds chFirst, and chSecond
// zApart bytes later (0 or 1), or npos.
inline std::size_t findPair(std::string_view istrText, std::size_t zFrom, char chFirst, char chSecond,
                            std::size_t zApart) noexcept {
  const char* p = istrText.data();
  std::size_t z = zFrom;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(chFirst);
  const __m128i second = _mm_set1_epi8(chSecond);
  const auto pairsAt = [&](std::size_t zAt) {
    const __m128i firsts = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + zAt)), first);
    const __m128i seconds =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + zAt + zApart)), second);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, seconds)));
  };
  for (; z + 32 + zApart <= istrText.size(); z += 32) {
    const std::uint32_t ulFound = pairsAt(z) | pairsAt(z + 16) << 16;
    if (ulFound != 0) {
      return z + static_cast<std::size_t>(std::countr_zero(ulFound));
    }
  }
#else
  const auto* pBytes = reinterpret_cast<const unsigned char*>(p);
  const std::uint64_t ullFirst = repeated(static_cast<unsigned char>(chFirst));
  const std::uint64_t ullSecond = repeated(static_cast<unsigned char>(chSecond));
  for (; z + 8 + zApart <= istrText.size(); z += 8) {
    const std::uint64_t ullFound =
        bytesBelow((bytesAt(pBytes + z) ^ ullFirst) | (bytesAt(pBytes + z + zApart) ^ ullSecond), 1);
    if (ullFound != 0) {
      return z + static_cast<std::size_t>(std::countr_zero(ullFound) / 8);
    }
  }
#endif
  for (; z + zApart < istrText.size(); ++z) {
    if (p[z] == chFirst && p[z + zApart] == chSecond) {
      return z;
    }
  }
  return std::string_view::npos;
}

}  // namespace korvel::scan
