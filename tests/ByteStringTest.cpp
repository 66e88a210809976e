#include "ByteString.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(ByteString, StripRemovesExactlyTheSixDelimiters) {
  struct Case {
    ByteView istrIn;
    ByteView istrOut;
  };
  const Case aCases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  (a b)  ", "(a b)"},
      {"\t(a)\r", "(a)"},
      {"\x08(a)\x0E", "\x08(a)\x0E"},      // neighbours of the delimiter range stay
      {"\xA0x\xFF", "\xA0x\xFF"},          // high bytes are ordinary
      {ByteView("\0x\0", 3), ByteView("\0x\0", 3)},
      {" a  b ", "a  b"},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(bytes::strip(c.istrIn), c.istrOut) << "input: " << c.istrIn;
  }
}

TEST(ByteString, SplitWordsTreatsTheTranslatedByteAsBlank) {
  ByteView aWords[6];
  ASSERT_EQ(bytes::splitWords(",,a,\tb  c\x85,d,", ',', aWords, 6), 4u);
  EXPECT_EQ(aWords[0], "a");
  EXPECT_EQ(aWords[1], "b");
  EXPECT_EQ(aWords[2], "c\x85");
  EXPECT_EQ(aWords[3], "d");

  EXPECT_EQ(bytes::splitWords(" \t, ", ',', aWords, 6), 0u);
  ASSERT_EQ(bytes::splitWords("a b c d e f g h", ',', aWords, 6), 6u);
  EXPECT_EQ(aWords[5], "f");
  ByteView aMany[bytes::kMaxWords + 2];
  ASSERT_EQ(bytes::splitWords("a b c d e f g h i", ',', aMany, bytes::kMaxWords + 2), bytes::kMaxWords);
  EXPECT_EQ(aMany[bytes::kMaxWords - 1], "g");
  ASSERT_EQ(bytes::splitWords("a;b", ',', aWords, 6), 1u);
  EXPECT_EQ(aWords[0], "a;b");
}

TEST(ByteString, CompareIsUnsignedBytewiseWithPrefixFirst) {
  EXPECT_LT(bytes::compare("Zeta", "alpha"), 0);
  EXPECT_LT(bytes::compare("z", "\x80"), 0);
  EXPECT_LT(bytes::compare("ab", "abc"), 0);
  EXPECT_LT(bytes::compare("ab", ByteView("ab\0", 3)), 0);
  EXPECT_GT(bytes::compare("\xFF", "\x7F"), 0);
  EXPECT_EQ(bytes::compare("same", "same"), 0);
}

TEST(ByteString, PrefixOrderAgreesWithCompare) {
  std::mt19937 rng(7);
  const char aAlphabet[] = {'\0', '\x01', ' ', 'a', 'b', '\x7F', '\x80', '\xFF'};
  std::vector<ByteString> vecTexts;
  for (int i = 0; i < 400; ++i) {
    ByteString istr(rng() % 12, ' ');
    for (char& ch : istr) {
      ch = aAlphabet[rng() % sizeof aAlphabet];
    }
    vecTexts.push_back(istr);
  }
  for (const ByteString& a : vecTexts) {
    for (const ByteString& b : vecTexts) {
      if (bytes::prefix(a) < bytes::prefix(b)) {
        EXPECT_LT(bytes::compare(a, b), 0);
      }
    }
  }
}

}  // namespace
