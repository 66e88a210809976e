// Code page 850, in which index files usually hold their text: its
// characters, its UTF-8 conversion, and the folding that search compares
// keywords by. The one table of the project; private to the reader and the
// tools, not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korvel::cp850 {

// The characters of the bytes 0x80 to 0xFF; the bytes below are ASCII.
inline constexpr std::array<char32_t, 128> kHighCharacters = {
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

constexpr char32_t characterOf(unsigned char uch) noexcept {
  return uch < 0x80 ? char32_t{uch} : kHighCharacters[uch - 0x80];
}

// The byte of a character, or -1 when code page 850 has none.
constexpr int byteOf(char32_t chCode) noexcept {
  if (chCode < 0x80) {
    return static_cast<int>(chCode);
  }
  for (std::size_t i = 0; i < kHighCharacters.size(); ++i) {
    if (kHighCharacters[i] == chCode) {
      return static_cast<int>(0x80 + i);
    }
  }
  return -1;
}

// Latin-1 holds every letter of code page 850 that has two cases, the
// capitals 0x20 below their small letters; U+00D7 and U+00F7 are signs.
constexpr bool isUpperCharacter(char32_t chCode) noexcept {
  return (chCode >= U'A' && chCode <= U'Z') || (chCode >= 0xC0 && chCode <= 0xDE && chCode != 0xD7);
}
constexpr bool isLowerCharacter(char32_t chCode) noexcept {
  return (chCode >= U'a' && chCode <= U'z') || (chCode >= 0xDF && chCode <= 0xFF && chCode != 0xF7) ||
         chCode == 0x131 || chCode == 0x192;
}

// Each byte with its small letter's byte, where code page 850 has both cases.
inline constexpr std::array<unsigned char, 256> kCaseFolded = [] {
  std::array<unsigned char, 256> auch{};
  for (unsigned u = 0; u < 256; ++u) {
    const char32_t chCode = characterOf(static_cast<unsigned char>(u));
    const int iLower = isUpperCharacter(chCode) ? byteOf(chCode + 0x20) : -1;
    auch[u] = static_cast<unsigned char>(iLower >= 0 ? iLower : static_cast<int>(u));
  }
  return auch;
}();

// The letters of Latin-1's small letters U+00E0 to U+00FF without their
// accents, German umlauts spelled out; '\0' where a sign stays as it is.
inline constexpr std::array<std::string_view, 32> kPlainLatin1 = {
    "a", "a", "a", "a", "ae", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "oe", "", "o", "u", "u", "u", "ue", "y", "", "y"};

// A byte fully folded: its case folded, accents dropped, ä ö ü ß spelled ae
// oe ue ss, æ ae; one or two bytes.
struct Folded {
  std::array<char, 2> ach;
  unsigned char uchSize;
  std::string_view view() const noexcept { return {ach.data(), uchSize}; }
};

inline constexpr std::array<Folded, 256> kFullyFolded = [] {
  std::array<Folded, 256> aFolded{};
  for (unsigned u = 0; u < 256; ++u) {
    const unsigned char uchLower = kCaseFolded[u];
    const char32_t chCode = characterOf(uchLower);
    std::string_view istrPlain;
    if (chCode >= 0xE0 && chCode <= 0xFF) {
      istrPlain = kPlainLatin1[chCode - 0xE0];
    } else if (chCode == 0xDF) {
      istrPlain = "ss";
    } else if (chCode == 0x131) {
      istrPlain = "i";
    }
    if (istrPlain.empty()) {
      aFolded[u] = {{static_cast<char>(uchLower), '\0'}, 1};
    } else {
      aFolded[u] = {{istrPlain[0], istrPlain.size() > 1 ? istrPlain[1] : '\0'},
                    static_cast<unsigned char>(istrPlain.size())};
    }
  }
  return aFolded;
}();

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at zAt, or 0 when none does there (an ASCII byte, a stray
// continuation byte, an overlong form, a surrogate or a code point above
// U+10FFFF, a sequence cut short).
inline std::size_t utf8SequenceLength(std::string_view istr, std::size_t zAt) noexcept {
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

// The character of the well-formed sequence of zLength bytes at zPos.
inline char32_t codeAt(std::string_view istr, std::size_t zPos, std::size_t zLength) {
  char32_t chCode = static_cast<unsigned char>(istr[zPos]) & (0x7F >> zLength);
  for (std::size_t i = 1; i < zLength; ++i) {
    chCode = chCode << 6 | (static_cast<unsigned char>(istr[zPos + i]) & 0x3F);
  }
  return chCode;
}

// Appends the UTF-8 text of one code page 850 byte.
inline void appendUtf8(std::string& istrUtf8, unsigned char uch) {
  const char32_t chCode = characterOf(uch);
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

// The UTF-8 text of code page 850 bytes; every byte has a character.
inline std::string toUtf8(std::string_view istrCp850) {
  std::string istrUtf8;
  istrUtf8.reserve(istrCp850.size());
  for (const char ch : istrCp850) {
    appendUtf8(istrUtf8, static_cast<unsigned char>(ch));
  }
  return istrUtf8;
}

// A character's Unicode name, "U+00E4".
inline std::string unicodeName(char32_t chCode) {
  std::array<char, 16> aCode{};
  std::snprintf(aCode.data(), aCode.size(), "U+%04X", static_cast<unsigned>(chCode));
  return aCode.data();
}

// The code page 850 bytes of UTF-8 text in istrCp850, which it replaces.
// Returns npos, or where the text stops being UTF-8 or holds a character
// code page 850 lacks; then *pchMissing gets that character, or U+FFFD for
// bytes that are not UTF-8.
inline std::size_t fromUtf8(std::string_view istrUtf8, std::string& istrCp850, char32_t* pchMissing = nullptr) {
  istrCp850.clear();
  istrCp850.reserve(istrUtf8.size());
  std::size_t zLength = 1;
  for (std::size_t zPos = 0; zPos < istrUtf8.size(); zPos += zLength) {
    if (static_cast<unsigned char>(istrUtf8[zPos]) < 0x80) {
      zLength = 1;
      istrCp850 += istrUtf8[zPos];
      continue;
    }
    zLength = utf8SequenceLength(istrUtf8, zPos);
    const char32_t chCode = zLength == 0 ? char32_t{0xFFFD} : codeAt(istrUtf8, zPos, zLength);
    const int iByte = zLength == 0 ? -1 : byteOf(chCode);
    if (iByte < 0) {
      if (pchMissing != nullptr) {
        *pchMissing = chCode;
      }
      return zPos;
    }
    istrCp850 += static_cast<char>(iByte);
  }
  return std::string_view::npos;
}

// Why fromUtf8 stopped at zAt, where it gave chMissing: the bytes there are
// not UTF-8, or their character has no byte in code page 850.
inline std::string whyNotConverted(std::string_view istrUtf8, std::size_t zAt, char32_t chMissing) {
  if (utf8SequenceLength(istrUtf8, zAt) == 0) {
    return "not UTF-8 at byte " + std::to_string(zAt);
  }
  return "character " + unicodeName(chMissing) + " is not in code page 850";
}

}  // namespace korvel::cp850
