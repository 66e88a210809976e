// UTF-8 as the console and lint need it: where a well-formed sequence of
// several bytes begins, so that text already in UTF-8 can be told from code
// page 850 bytes.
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

}  // namespace utf8
