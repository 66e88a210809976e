// UTF-8 as the console, lint and convert need it: where a well-formed
// sequence of several bytes begins and which character it holds, so that
// text already in UTF-8 can be told from code page 850 bytes.
#pragma once

#include <cstddef>

#include "ByteString.hpp"
#include "CodePage850.hpp"

namespace utf8 {

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at zAt, or 0 when none does there.
inline std::size_t multiByteLength(ByteView istr, std::size_t zAt) noexcept {
  return korvel::cp850::utf8SequenceLength(istr, zAt);
}

// The character of the well-formed sequence of zLength bytes at zAt.
inline char32_t codeAt(ByteView istr, std::size_t zAt, std::size_t zLength) {
  return korvel::cp850::codeAt(istr, zAt, zLength);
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
