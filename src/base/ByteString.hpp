// Byte strings: 8-bit texts without any code page, and the word rules the
// tool reads them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "KorvelIndexFormat.hpp"

using ULONG = std::uint32_t;
using ByteString = std::string;
using ByteView = std::string_view;

namespace bytes {

// The six word delimiters, the bytes no field of kz.ndx holds; bytes of 0x80
// and above are ordinary bytes.
constexpr bool isDelimiter(unsigned char uch) noexcept { return !korvel::format::isFieldByte(uch); }

// Leading and trailing delimiters removed.
ByteView strip(ByteView istr) noexcept;

constexpr std::size_t kMaxWords = 7;

// Splits istr into words as if every byte chTranslated had first been turned
// into a blank. Stores the first zMax words (at most kMaxWords) into aWords
// and returns how many were stored; scanning stops once they are found.
std::size_t splitWords(ByteView istr, char chTranslated, ByteView* aWords,
                       std::size_t zMax) noexcept;

// Unsigned byte-wise order, a proper prefix first: <0, 0 or >0.
inline int compare(ByteView istrA, ByteView istrB) noexcept {
  // char_traits<char> compares as unsigned char, which is the order wanted.
  return istrA.compare(istrB);
}

// The first eight bytes as a big-endian number, short texts padded with zero
// bytes: kz.ndx's order key. If prefix(a) < prefix(b) then a orders before b;
// equal prefixes decide nothing.
constexpr std::uint64_t prefix(ByteView istr) noexcept { return korvel::format::orderKey(istr); }
// The same, for a text followed by enough bytes that zReadable >= 8 bytes
// from its start on may be read: one load instead of a byte at a time.
inline std::uint64_t prefix(ByteView istr, std::size_t zReadable) noexcept {
  return korvel::format::orderKey(istr, zReadable);
}

}  // namespace bytes
