#include "Cp850.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "CodePage850.hpp"

void appendUtf8FromCp850(ByteString& istrUtf8, unsigned char uch) { korvel::cp850::appendUtf8(istrUtf8, uch); }

ByteString utf8FromCp850(ByteView istrCp850) {
  ByteString istrUtf8;
  istrUtf8.reserve(istrCp850.size());
  for (const char ch : istrCp850) {
    korvel::cp850::appendUtf8(istrUtf8, static_cast<unsigned char>(ch));
  }
  return istrUtf8;
}

ByteString unicodeName(char32_t chCode) {
  std::array<char, 16> aCode{};
  std::snprintf(aCode.data(), aCode.size(), "U+%04X", static_cast<unsigned>(chCode));
  return aCode.data();
}

std::optional<unsigned char> cp850ByteOf(char32_t chCode) {
  const int iByte = korvel::cp850::byteOf(chCode);
  return iByte < 0 ? std::nullopt : std::optional(static_cast<unsigned char>(iByte));
}

ByteString cp850FromUtf8(ByteView istrUtf8) {
  ByteString istrCp850;
  char32_t chMissing = 0;
  const std::size_t zAt = korvel::cp850::fromUtf8(istrUtf8, istrCp850, &chMissing);
  if (zAt == ByteView::npos) {
    return istrCp850;
  }
  if (chMissing == 0xFFFD && korvel::cp850::utf8SequenceLength(istrUtf8, zAt) == 0) {
    throw std::invalid_argument("not UTF-8 at byte " + std::to_string(zAt));
  }
  throw std::invalid_argument("character " + unicodeName(chMissing) + " is not in code page 850");
}
