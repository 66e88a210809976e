#include "Cp850.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Utf8.hpp"

namespace {

// The characters of the bytes 0x80 to 0xFF; the bytes below are ASCII.
constexpr std::array<char32_t, 128> kHighCharacters = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

void appendUtf8(ByteString& istrUtf8, char32_t chCode) {
  if (chCode < 0x80) {
    istrUtf8 += static_cast<char>(chCode);
  } else if (chCode < 0x800) {
    istrUtf8 += static_cast<char>(0xC0 | chCode >> 6);
    istrUtf8 += static_cast<char>(0x80 | (chCode & 0x3F));
  } else {
    istrUtf8 += static_cast<char>(0xE0 | chCode >> 12);
    istrUtf8 += static_cast<char>(0x80 | (chCode >> 6 & 0x3F));
    istrUtf8 += static_cast<char>(0x80 | (chCode & 0x3F));
  }
}

}  // namespace

void appendUtf8FromCp850(ByteString& istrUtf8, unsigned char uch) {
  appendUtf8(istrUtf8, uch < 0x80 ? char32_t{uch} : kHighCharacters[uch - 0x80]);
}

ByteString utf8FromCp850(ByteView istrCp850) {
  ByteString istrUtf8;
  istrUtf8.reserve(istrCp850.size());
  for (const char ch : istrCp850) {
    appendUtf8FromCp850(istrUtf8, static_cast<unsigned char>(ch));
  }
  return istrUtf8;
}

ByteString unicodeName(char32_t chCode) {
  std::array<char, 16> aCode{};
  std::snprintf(aCode.data(), aCode.size(), "U+%04X", static_cast<unsigned>(chCode));
  return aCode.data();
}

std::optional<unsigned char> cp850ByteOf(char32_t chCode) {
  if (chCode < 0x80) {
    return static_cast<unsigned char>(chCode);
  }
  const auto itHigh = std::find(kHighCharacters.begin(), kHighCharacters.end(), chCode);
  if (itHigh == kHighCharacters.end()) {
    return std::nullopt;
  }
  return static_cast<unsigned char>(0x80 + (itHigh - kHighCharacters.begin()));
}

ByteString cp850FromUtf8(ByteView istrUtf8) {
  ByteString istrCp850;
  istrCp850.reserve(istrUtf8.size());
  std::size_t zLength = 1;
  for (std::size_t zPos = 0; zPos < istrUtf8.size(); zPos += zLength) {
    if (static_cast<unsigned char>(istrUtf8[zPos]) < 0x80) {
      zLength = 1;
      istrCp850 += istrUtf8[zPos];
      continue;
    }
    zLength = utf8::multiByteLength(istrUtf8, zPos);
    if (zLength == 0) {
      throw std::invalid_argument("not UTF-8 at byte " + std::to_string(zPos));
    }
    const char32_t chCode = utf8::codeAt(istrUtf8, zPos, zLength);
    const std::optional<unsigned char> optByte = cp850ByteOf(chCode);
    if (!optByte) {
      throw std::invalid_argument("character " + unicodeName(chCode) + " is not in code page 850");
    }
    istrCp850 += static_cast<char>(*optByte);
  }
  return istrCp850;
}
