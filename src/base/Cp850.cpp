/*
 * Forwards to korvel::cp850, turning its negative byte into an empty optional and its failure
 * position into an exception.
 */
#include "Cp850.hpp"

#include <stdexcept>

#include "CodePage850.hpp"

void appendUtf8FromCp850(ByteString& istrUtf8, unsigned char uch) { korvel::cp850::appendUtf8(istrUtf8, uch); }

ByteString utf8FromCp850(ByteView istrCp850) { return korvel::cp850::toUtf8(istrCp850); }

ByteString unicodeName(char32_t chCode) { return korvel::cp850::unicodeName(chCode); }

std::optional<unsigned char> cp850ByteOf(char32_t chCode) {
  // Negative means no such byte; 0 is a valid result.
  const int iByte = korvel::cp850::byteOf(chCode);
  return iByte < 0 ? std::nullopt : std::optional(static_cast<unsigned char>(iByte));
}

ByteString cp850FromUtf8(ByteView istrUtf8) {
  ByteString istrCp850;
  char32_t chMissing = 0;
  const std::size_t zAt = korvel::cp850::fromUtf8(istrUtf8, istrCp850, &chMissing);
  // Any position other than npos leads to the throw, so partly converted text is never returned.
  if (zAt == ByteView::npos) {
    return istrCp850;
  }
  throw std::invalid_argument(korvel::cp850::whyNotConverted(istrUtf8, zAt, chMissing));
}
