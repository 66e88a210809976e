#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "HelpItem.hpp"

namespace {

using Fields = std::array<ByteView, 5>;

struct ParseCase {
  ByteView istrLine;
  ULONG ulStart;
  ULONG ulResult;
  Fields aFields;  // expected fields after the call; unchanged on failure
};

const Fields kUntouched = {"old", "old", "old", "old", "old"};

TEST(HelpItem, ParseItem) {
  const ParseCase aCases[] = {
      {"(Open, show guide OpenFile)", 1, 28, {"Open", "guide", "OpenFile", "", ""}},
      {"(a,b,c,d,e,f,g)", 1, 16, {"a", "c", "d", "e", "f"}},
      {"(a\tb\t\tc  d)", 1, 12, {"a", "c", "d", "", ""}},
      {"(a)", 1, 4, {"a", "", "", "", ""}},
      {"(a b c) x", 1, 8, {"a", "c", "", "", ""}},
      {"(a b c) x", 8, 0, kUntouched},
      {"(a b c)(d e f)", 1, 8, {"a", "c", "", "", ""}},
      {"(a b c)(d e f)", 8, 15, {"d", "f", "", "", ""}},
      {"(a (b c) d)", 1, 12, {"a", "c)", "d", "", ""}},
      {"(a))(b)", 4, 0, kUntouched},
      {"(a))((b)", 4, 9, {"b", "", "", "", ""}},
      {"()", 1, 0, kUntouched},
      {"( )", 1, 4, {"", "", "", "", ""}},
      {"(,)", 1, 4, {"", "", "", "", ""}},
      {"(a b", 1, 0, kUntouched},
      {"(a)", 4, 0, kUntouched},
      {"junk (k v b) more", 1, 13, {"k", "b", "", "", ""}},
      {"(\x94l \x81 \xE1)", 1, 9, {"\x94l", "\xE1", "", "", ""}},
      {"(\x1A;x y z)", 1, 10, {"\x1A;x", "z", "", "", ""}},
      {")(a b c)", 1, 0, kUntouched},
      {"x((a) b (c)) y", 1, 13, {"(a)", "(c)", "", "", ""}},
      {"(a b c d e f g h i j)", 1, 22, {"a", "c", "d", "e", "f"}},
  };
  for (const ParseCase& c : aCases) {
    HelpItem item("old", "old", "old", "old", "old");
    EXPECT_EQ(item.parseItem(c.istrLine, c.ulStart), c.ulResult) << c.istrLine << " from " << c.ulStart;
    EXPECT_EQ(item.fields(), c.aFields) << c.istrLine << " from " << c.ulStart;
  }
}

// Lines are scanned in blocks of 64 bytes: brackets on both sides of a block
// boundary, a start inside a later block, and words longer than a block.
TEST(HelpItem, ParseItemAcrossBlocks) {
  const std::string strLong(70, 'y');
  const std::string strLine = std::string(62, 'x') + "(k (" + strLong + "),b i1)" + std::string(60, ' ') + ")(z " +
                              strLong + " " + strLong + "2)";
  HelpItem item;
  const ULONG ulFirstEnd = 62 + 4 + 70 + 7;  // the first item's ")", 1-based
  ASSERT_EQ(item.parseItem(strLine, 1), ulFirstEnd + 1);
  EXPECT_EQ(item.fields(), (Fields{"k", "b", "i1", "", ""}));
  // From there a stray ")" spends the next "(", so nothing opens an item.
  EXPECT_EQ(item.parseItem(strLine, ulFirstEnd + 1), 0u);
  const ULONG ulSecond = static_cast<ULONG>(strLine.find(")(z") + 2);
  ASSERT_EQ(item.parseItem(strLine, ulSecond), strLine.size() + 1);
  EXPECT_EQ(item.fields(), (Fields{"z", strLong + "2", "", "", ""}));
  EXPECT_EQ(item.parseItem(strLine, static_cast<ULONG>(strLine.size())), 0u);
}

// The words of an item that ends in the block where the scan starts come
// from that block's one pass; others from a split of their own. Both must
// give the words that splitWords finds in the item's text, wherever the
// item lies: random lines of brackets, delimiters and letters, every start.
TEST(HelpItem, ParseItemWordsAgreeWithSplitWordsWhereverTheItemLies) {
  std::mt19937 rng(11);
  const char aAlphabet[] = {'(', ')', ' ', ',', '\t', '\x0B', 'a', 'b', '\x94', ';'};
  for (int iLine = 0; iLine < 300; ++iLine) {
    std::string strLine(1 + rng() % 150, ' ');
    for (char& ch : strLine) {
      ch = aAlphabet[rng() % sizeof aAlphabet];
    }
    for (ULONG ulStart = 1; ulStart <= strLine.size(); ++ulStart) {
      HelpItem item;
      ItemParse parse;
      const ULONG ulNext = item.parseItem(strLine, ulStart, &parse);
      if (ulNext == 0) {
        continue;
      }
      ASSERT_EQ(ulNext, parse.ulClose + 1);
      std::array<ByteView, bytes::kMaxWords> aWords{};
      const ByteView istrInner = ByteView(strLine).substr(parse.ulOpen, parse.ulClose - parse.ulOpen - 1);
      ASSERT_EQ(parse.zWords, bytes::splitWords(istrInner, ',', aWords.data(), aWords.size()))
          << strLine << " from " << ulStart;
      EXPECT_EQ(parse.aWords, aWords) << strLine << " from " << ulStart;
      EXPECT_EQ(item.fields(), (Fields{aWords[0], aWords[2], aWords[3], aWords[4], aWords[5]}));
    }
  }
}

TEST(HelpItem, LengthCountsEveryFieldAndItsBlank) {
  EXPECT_EQ(HelpItem().getLength(), 5u);
  EXPECT_EQ(HelpItem("abc", "", "", "", "").getLength(), 8u);
  EXPECT_EQ(HelpItem("alpha", "booka", "a1", "a2", "").getLength(), 19u);
}

TEST(HelpItem, OrdersByKeywordAloneUnsignedAndCaseSensitive) {
  const HelpItem zeta("Zeta", "z", "", "", "");
  const HelpItem alpha("alpha", "a", "", "", "");
  const HelpItem high("\x80", "", "", "", "");
  EXPECT_TRUE(zeta < alpha);
  EXPECT_FALSE(alpha < zeta);
  EXPECT_TRUE(alpha < high);
  EXPECT_TRUE(HelpItem("ab", "", "", "", "") < HelpItem("abc", "", "", "", ""));

  const HelpItem bookA("kw", "bookA", "p", "", "");
  const HelpItem bookB("kw", "bookB", "q", "", "");
  EXPECT_FALSE(bookA < bookB);
  EXPECT_FALSE(bookB < bookA);
}

TEST(HelpItem, AssignmentCopiesAllFields) {
  const HelpItem source("k", "b", "1", "2", "3");
  HelpItem target;
  target = source;
  EXPECT_EQ(target.fields(), source.fields());
}

}  // namespace
