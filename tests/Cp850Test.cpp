// Conversion between code page 850 and UTF-8.

#include "Cp850.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ByteCompare.hpp"

namespace {

TEST(Cp850, EveryByteHasACharacterAndComesBack) {
  std::string strAll;
  for (unsigned ulByte = 0; ulByte < 256; ++ulByte) {
    strAll += static_cast<char>(ulByte);
  }
  const std::string strUtf8 = utf8FromCp850(strAll);
  EXPECT_EQ(cp850FromUtf8(strUtf8), strAll);
  // ASCII as it is, 98 characters of two bytes and 30 of three (the box
  // drawings, the blocks, the double low line).
  EXPECT_EQ(strUtf8.size(), 128U + 98 * 2 + 30 * 3);
  const struct {
    const char* pszCp850;
    const char* pszUtf8;
  } aKnown[] = {
      {"L\x94schen", "L\xC3\xB6schen"},   // ö
      {"\x8E\x99\x9A\xE1", "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F"},  // ÄÖÜß
      {"\x80\x9F\xD5", "\xC3\x87\xC6\x92\xC4\xB1"},  // Ç ƒ ı
      {"\xB0\xC9\xFE\xFF", "\xE2\x96\x91\xE2\x95\x94\xE2\x96\xA0\xC2\xA0"},  // ░ ╔ ■ no-break space
  };
  for (const auto& known : aKnown) {
    EXPECT_EQ(utf8FromCp850(known.pszCp850), known.pszUtf8);
    EXPECT_EQ(cp850FromUtf8(known.pszUtf8), known.pszCp850);
  }
}

TEST(Cp850, RefusesWhatIsNoUtf8OrNotInTheCodePage) {
  const struct {
    std::string strUtf8;
    std::string strReason;
  } aCases[] = {
      {"a\x80", "not UTF-8 at byte 1"},                 // continuation byte alone
      {"ab\xC3", "not UTF-8 at byte 2"},                // truncated
      {"\xC3(", "not UTF-8 at byte 0"},                 // no continuation
      {"\xC0\xB6", "not UTF-8 at byte 0"},              // overlong
      {"\xE0\x80\xB6", "not UTF-8 at byte 0"},          // overlong
      {"\xED\xA0\x80", "not UTF-8 at byte 0"},          // surrogate
      {"\xF4\x90\x80\x80", "not UTF-8 at byte 0"},      // past U+10FFFF
      {"\xFF", "not UTF-8 at byte 0"},
      {"\xE2\x82\xAC", "character U+20AC is not in code page 850"},  // €
      {"\xF0\x9F\x98\x80", "character U+1F600 is not in code page 850"},
      {"\xC2\x80", "character U+0080 is not in code page 850"},
  };
  for (const auto& bad : aCases) {
    SCOPED_TRACE(printable(bad.strUtf8));
    try {
      cp850FromUtf8(bad.strUtf8);
      ADD_FAILURE() << "converted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), bad.strReason);
    }
  }
}

}  // namespace
