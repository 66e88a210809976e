#include "ByteString.hpp"
#include "ByteScan.hpp"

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

// The block scan tests many bytes at once: every byte value, at every place
// of a block, is a delimiter there exactly when kz.ndx's fields cannot hold it.
TEST(ByteString, BlockScanFindsExactlyTheDelimiters) {
  for (unsigned uByte = 0; uByte < 256; ++uByte) {
    const auto uch = static_cast<unsigned char>(uByte);
    const bool fDelimiter = !korvel::format::isFieldByte(uch);
    for (std::size_t zAt = 0; zAt < bytes::kBlockBytes; ++zAt) {
      ByteString istrBlock(bytes::kBlockBytes, 'x');
      istrBlock[zAt] = static_cast<char>(uch);
      const std::uint64_t ullExpected = (fDelimiter || uch == 'y' ? std::uint64_t{1} : 0) << zAt;
      ASSERT_EQ(bytes::BlockScan::delimiters(istrBlock.data(), istrBlock.size(), 'y'), ullExpected)
          << "byte " << uByte << " at " << zAt;
    }
  }
}

// Texts are scanned in blocks of 64 bytes: words and runs of breaks that
// cross a block boundary, texts that fill whole blocks, and every delimiter
// and its neighbours, against splitting byte by byte.
TEST(ByteString, SplitWordsAgreesWithByteByByteSplittingAcrossBlocks) {
  const auto isBreak = [](char ch) { return bytes::isDelimiter(static_cast<unsigned char>(ch)) || ch == ','; };
  const auto split = [&](ByteView istr) {
    std::vector<ByteView> vecWords;
    for (std::size_t i = 0; i < istr.size() && vecWords.size() < 6;) {
      if (isBreak(istr[i])) {
        ++i;
        continue;
      }
      const std::size_t ulBegin = i;
      while (i < istr.size() && !isBreak(istr[i])) {
        ++i;
      }
      vecWords.push_back(istr.substr(ulBegin, i - ulBegin));
    }
    return vecWords;
  };
  std::mt19937 rng(11);
  const char aAlphabet[] = {'\0', '\x08', '\t', '\n', '\v', '\f', '\r', '\x0E', ' ', ',', ';', 'a', '\x89', '\xA0', '\xFF'};
  for (std::size_t ulSize : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
    for (int iRound = 0; iRound < 200; ++iRound) {
      ByteString istr(ulSize, 'x');
      // Sparse breaks make words long enough to cross block boundaries.
      const unsigned uBreakEvery = 2 + rng() % 40;
      for (char& ch : istr) {
        if (rng() % uBreakEvery == 0) {
          ch = aAlphabet[rng() % sizeof aAlphabet];
        }
      }
      ByteView aWords[6];
      const std::size_t ulWords = bytes::splitWords(istr, ',', aWords, 6);
      const std::vector<ByteView> vecExpected = split(istr);
      ASSERT_EQ(std::vector<ByteView>(aWords, aWords + ulWords), vecExpected) << "size " << ulSize;
      // The views lie in the text itself.
      for (std::size_t w = 0; w < ulWords; ++w) {
        EXPECT_EQ(aWords[w].data(), vecExpected[w].data());
      }
    }
  }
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

// The one-load prefix of a text followed by other bytes, every length and
// every amount of readable bytes past the text, against the byte-wise one.
TEST(ByteString, PrefixOfReadableTextAgreesWithBytewisePrefix) {
  static constexpr char aBuffer[] = "\xFF\x01 ab\x80\x7F\0cdefghij\xFEklmn";
  const ByteView istrBuffer(aBuffer, sizeof aBuffer - 1);
  for (std::size_t ulBegin = 0; ulBegin < istrBuffer.size(); ++ulBegin) {
    for (std::size_t ulEnd = ulBegin; ulEnd <= istrBuffer.size(); ++ulEnd) {
      const ByteView istr = istrBuffer.substr(ulBegin, ulEnd - ulBegin);
      EXPECT_EQ(bytes::prefix(istr, istrBuffer.size() - ulBegin), bytes::prefix(istr)) << ulBegin << " " << ulEnd;
    }
  }
}

}  // namespace
