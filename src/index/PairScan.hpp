// Finding two bytes one after the other (or one byte) in a long text, the
// search's scan for a query's rarest pair. With SSE2 (always there on
// x86-64, and WebAssembly's 128-bit instructions stand in for it) thirty-two
// places are tested at a time; elsewhere eight, in the bits of a word.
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

// The place of the pair from zFrom on, a place at a time, as the wide scans
// end.
inline std::size_t findPairFrom(std::string_view istrText, std::size_t zFrom, char chFirst, char chSecond,
                                std::size_t zApart) noexcept {
  for (std::size_t z = zFrom; z + zApart < istrText.size(); ++z) {
    if (istrText[z] == chFirst && istrText[z + zApart] == chSecond) {
      return z;
    }
  }
  return std::string_view::npos;
}

// findPair eight places at a time. Built everywhere, so that it is tested
// where SSE2 does the work.
inline std::size_t findPairInWords(std::string_view istrText, std::size_t zFrom, char chFirst, char chSecond,
                                   std::size_t zApart) noexcept {
  const auto* pBytes = reinterpret_cast<const unsigned char*>(istrText.data());
  const std::uint64_t ullFirst = repeated(static_cast<unsigned char>(chFirst));
  const std::uint64_t ullSecond = repeated(static_cast<unsigned char>(chSecond));
  std::size_t z = zFrom;
  for (; z + 8 + zApart <= istrText.size(); z += 8) {
    const std::uint64_t ullFound =
        bytesBelow((bytesAt(pBytes + z) ^ ullFirst) | (bytesAt(pBytes + z + zApart) ^ ullSecond), 1);
    if (ullFound != 0) {
      return z + static_cast<std::size_t>(std::countr_zero(ullFound) / 8);
    }
  }
  return findPairFrom(istrText, z, chFirst, chSecond, zApart);
}

// The first place from zFrom on where istrText holds chFirst, and chSecond
// zApart bytes later (0 or 1), or npos.
inline std::size_t findPair(std::string_view istrText, std::size_t zFrom, char chFirst, char chSecond,
                            std::size_t zApart) noexcept {
#if defined(__SSE2__)
  const char* p = istrText.data();
  const __m128i first = _mm_set1_epi8(chFirst);
  const __m128i second = _mm_set1_epi8(chSecond);
  const auto pairsAt = [&](std::size_t zAt) {
    const __m128i firsts = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + zAt)), first);
    const __m128i seconds =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + zAt + zApart)), second);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(firsts, seconds)));
  };
  std::size_t z = zFrom;
  for (; z + 32 + zApart <= istrText.size(); z += 32) {
    const std::uint32_t ulFound = pairsAt(z) | pairsAt(z + 16) << 16;
    if (ulFound != 0) {
      return z + static_cast<std::size_t>(std::countr_zero(ulFound));
    }
  }
  return findPairFrom(istrText, z, chFirst, chSecond, zApart);
#else
  return findPairInWords(istrText, zFrom, chFirst, chSecond, zApart);
#endif
}

}  // namespace korvel::scan
