// UTF-8 as the console, lint and convert need it: where a well-formed
// sequence of several bytes begins and which character it holds, so that text already in UTF-8 can be told from code
// page 850 bytes.
#pragma once

#include <cstddef>

#include "ByteString.hpp"

namespace utf8 {

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at zAt, or 0 when none does there (an ASCII byte, a stray
// continuation byte, an overlong form, a surrogate or a code point above
// U+10FFFF, a sequence cut short).
inline std::size_t multiByteLength(ByteView istr, std::size_t zAt) noexcept {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(istr[i]); };
  const unsigned char uchLead = byteAt(zAt);
  // The second byte's range is narrower after the leads of overlong forms,
  // surrogates and code points above U+10FFFF.
  std::size_t zLength = 0;
  unsigned char uchLow = 0x80;
  unsigned char uchHigh = 0xBF;
  if (uchLead >= 0xC2 && uchLead <= 0xDF) {
    zLength = 2;
  } else if (uchLead >= 0xE0 && uchLead <= 0xEF) {
    zLength = 3;
    uchLow = uchLead == 0xE0 ? 0xA0 : 0x80;
    uchHigh = uchLead == 0xED ? 0x9F : 0xBF;
  } else if (uchLead >= 0xF0 && uchLead <= 0xF4) {
    zLength = 4;
    uchLow = uchLead == 0xF0 ? 0x90 : 0x80;
    uchHigh = uchLead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (istr.size() - zAt < zLength || byteAt(zAt + 1) < uchLow || byteAt(zAt + 1) > uchHigh) {
    return 0;
  }
  for (std::size_t i = 2; i < zLength; ++i) {
    if ((byteAt(zAt + i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return zLength;
}

// The character of the well-formed sequence of zLength bytes at zAt.
inline char32_t codeAt(ByteView istr, std::size_t zAt, std::size_t zLength) noexcept {
  char32_t chCode = static_cast<unsigned char>(istr[zAt]) & (0x7F >> zLength);
  for (std::size_t i = 1; i < zLength; ++i) {
    chCode = chCode << 6 | (static_cast<unsigned char>(istr[zAt + i]) & 0x3F);
  }
  return chCode;
}

// Hands each well-formed multi-byte sequence's character to onCharacter and
// every other byte, ASCII or not UTF-8, to onByte, in turn.
template <class OnCharacter, class OnByte>
void forEach(ByteView istr, OnCharacter onCharacter, OnByte onByte) {
  std::size_t zLength = 1;
  for (std::size_t i = 0; i < istr.size(); i += zLength) {
    zLength = static_cast<unsigned char>(istr[i]) < 0x80 ? 0 : multiByteLength(istr, i);
    if (zLength == 0) {
      zLength = 1;
      onByte(istr[i]);
    } else {
      onCharacter(codeAt(istr, i, zLength));
    }
  }
}

}  // namespace utf8
