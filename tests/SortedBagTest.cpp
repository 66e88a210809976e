#include "SortedBag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kzPrepare.hpp"

namespace {

std::vector<ByteString> walked(SortedBag<ByteString>& coll) {
  std::vector<ByteString> vec;
  coll.walk([&](ByteView istr) { vec.emplace_back(istr); });
  return vec;
}

TEST(SortedBag, WalksByteStringsInAscendingOrderKeepingRepeats) {
  SortedBag<ByteString> coll;
  EXPECT_EQ(coll.size(), 0u);
  EXPECT_TRUE(walked(coll).empty());
  for (ByteView istr : {"b: x", "a: z", "b: x", "a: \x90", "a: Z", ""}) {
    coll.add(ByteString(istr));
  }
  EXPECT_EQ(coll.size(), 6u);
  const std::vector<ByteString> vecExpected = {"", "a: Z", "a: z", "a: \x90", "b: x", "b: x"};
  EXPECT_EQ(walked(coll), vecExpected);
  // Adding after a walk puts the new element in its place.
  coll.add(ByteString("a: m"));
  const std::vector<ByteString> vecAfter = {"", "a: Z", "a: m", "a: z", "a: \x90", "b: x", "b: x"};
  EXPECT_EQ(walked(coll), vecAfter);
}

TEST(SortedBag, ItemsWithEqualKeywordsKeepTheirFieldsInReadingOrder) {
  SortedBag<HelpItem> coll;
  coll.add(HelpItem("kw", "bookA", "p", "", ""));
  coll.add(HelpItem("a", "first", "", "", ""));
  coll.add(HelpItem("kw", "bookB", "q", "", "r"));
  coll.add(HelpItem("kw", "bookC", "", "", ""));
  std::vector<std::array<ByteView, 5>> vecWalked;
  coll.walk([&](const HelpItem& item) { vecWalked.push_back(item.fields()); });
  const std::vector<std::array<ByteView, 5>> vecExpected = {
      {"a", "first", "", "", ""},
      {"kw", "bookA", "p", "", ""},
      {"kw", "bookB", "q", "", "r"},
      {"kw", "bookC", "", "", ""},
  };
  EXPECT_EQ(vecWalked, vecExpected);
}

// Keywords that share their first eight bytes, or hundreds of them, or differ
// only in zero bytes and length, are ordered as a stable sort orders them.
TEST(SortedBag, MatchesAStableSortByKeyword) {
  std::mt19937 rng(11);
  const std::vector<ByteString> vecStems = {"",  "commonpr", "commonprefix", ByteString("a\0", 2), "a", "\xFF\xFF",
                                            ByteString(300, 'k'), ByteString(300, 'k') + "l"};
  std::vector<ByteString> vecRecords;
  for (int i = 0; i < 3000; ++i) {
    ByteString istrKey = vecStems[rng() % vecStems.size()];
    const ULONG ulTail = rng() % 3;
    for (ULONG j = 0; j < ulTail; ++j) {
      istrKey.push_back("\0a\x7F\x80"[rng() % 4]);
    }
    // Records end in zero to four empty fields, whose blanks are not stored;
    // the blank after the keyword is, also when every other field is empty.
    const std::vector<ByteString> vecRests = {" b" + std::to_string(i) + " i j k ", " b" + std::to_string(i) + " i  k ",
                                              " b" + std::to_string(i) + "    ", "     "};
    vecRecords.push_back(istrKey + vecRests[rng() % vecRests.size()]);
  }
  // A record too long for the size kept beside the key bytes.
  vecRecords.push_back("commonpr " + ByteString(5000, 'b') + "    ");
  SortedBag<HelpItem> coll;
  for (const ByteString& istrRecord : vecRecords) {
    coll.add(BagCodec<HelpItem>::decode(istrRecord.data()));
  }
  std::vector<ByteString> vecExpected = vecRecords;
  std::stable_sort(vecExpected.begin(), vecExpected.end(), [](const ByteString& a, const ByteString& b) {
    return bytes::compare(a.substr(0, a.find(' ')), b.substr(0, b.find(' '))) < 0;
  });
  std::vector<ByteString> vecWalked;
  coll.walk([&](const HelpItem& item) {
    ByteString istr;
    for (ByteView istrField : item.fields()) {
      istr.append(istrField).push_back(' ');
    }
    vecWalked.push_back(istr);
  });
  EXPECT_EQ(vecWalked, vecExpected);
  // Walked in their stored form, the items are their records, stored without
  // the blanks of their empty last fields but with the keyword's, except the
  // one too long for its size to be kept beside the key bytes.
  std::vector<ByteString> vecEncoded;
  std::vector<ByteString> vecStored;
  coll.walkEncoded([&](ByteView istrStored, std::size_t ulFill) {
    vecEncoded.push_back(ByteString(istrStored).append(ulFill, ' '));
    vecStored.emplace_back(istrStored);
  });
  EXPECT_EQ(vecEncoded, vecExpected);
  std::vector<ByteString> vecExpectedStored;
  for (const ByteString& istrRecord : vecExpected) {
    const std::size_t ulKeyEnd = istrRecord.find(' ') + 1;
    vecExpectedStored.push_back(istrRecord.size() > 4000 ? istrRecord
                                                         : istrRecord.substr(0, std::max(ulKeyEnd, istrRecord.find_last_not_of(' ') + 1)));
  }
  EXPECT_EQ(vecStored, vecExpectedStored);
  std::vector<std::size_t> vecSizes;
  coll.walkEncodedSizes([&](std::size_t ulSize) { vecSizes.push_back(ulSize); });
  std::vector<std::size_t> vecExpectedSizes;
  for (const ByteString& istrRecord : vecExpected) {
    vecExpectedSizes.push_back(istrRecord.size());
  }
  EXPECT_EQ(vecSizes, vecExpectedSizes);
}

// Growing moves the array's pages, large ones too once it spans several:
// every value stays where it was put.
TEST(SortedBag, GrowingArrayKeepsItsValuesAsItGrows) {
  GrowingArray<std::uint64_t> vecValues;
  constexpr std::uint64_t kValues = 1'500'000;  // about 12 MiB
  for (std::uint64_t i = 0; i < kValues; ++i) {
    vecValues.push_back(i * 0x9E3779B97F4A7C15ULL);
  }
  ASSERT_EQ(vecValues.size(), kValues);
  std::uint64_t ullWrong = 0;
  for (std::uint64_t i = 0; i < kValues; ++i) {
    ullWrong += vecValues[i] != i * 0x9E3779B97F4A7C15ULL ? 1 : 0;
  }
  EXPECT_EQ(ullWrong, 0u);
}

TEST(SortedBag, KeepsElementsLargerThanAnArenaChunk) {
  SortedBag<ByteString> coll;
  const ByteString istrBig(9u << 20, 'x');
  coll.add(ByteString("y"));
  coll.add(istrBig);
  coll.add(ByteString("w"));
  const std::vector<ByteString> vecExpected = {"w", istrBig, "y"};
  EXPECT_EQ(walked(coll), vecExpected);
}

}  // namespace
