// The kz.ndx layout header, built as C++17 as the programs that read an
// index may build it.

#include "KorvelIndexFormat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

namespace format = korvel::format;

TEST(KorvelIndexFormat, NumbersAreFourBytesLowFirst) {
  struct Case {
    std::uint32_t ulValue;
    const char* pszBytes;
  };
  for (const Case& test : {Case{0, "\x00\x00\x00\x00"}, Case{0x04030201, "\x01\x02\x03\x04"},
                           Case{0x80, "\x80\x00\x00\x00"}, Case{0xFFFFFFFE, "\xFE\xFF\xFF\xFF"}}) {
    std::string strBytes(4, '?');
    format::putLe32(test.ulValue, strBytes.data());
    EXPECT_EQ(strBytes, std::string(test.pszBytes, 4)) << test.ulValue;
    EXPECT_EQ(format::le32(strBytes.data()), test.ulValue);
  }
}

TEST(KorvelIndexFormat, TableAndRecordsFollowTheCount) {
  EXPECT_EQ(format::recordsBegin(0), 8U);
  EXPECT_EQ(format::recordsBegin(3), 20U);
  EXPECT_EQ(format::entryAt(0), 4U);
  EXPECT_EQ(format::entryAt(3), 16U);  // the end offset of three records
}

TEST(KorvelIndexFormat, RecordIsFiveFieldsEachFollowedByOneBlank) {
  const format::RecordFields aFields{"Open\x94", "book.inf", "", "i2", ""};
  std::string strRecord(format::recordSize(aFields), '?');
  EXPECT_EQ(format::putRecord(aFields, strRecord.data()), strRecord.data() + strRecord.size());
  EXPECT_EQ(strRecord, "Open\x94 book.inf  i2  ");
  EXPECT_EQ(format::fieldAt(strRecord.data()), "Open\x94");
  EXPECT_EQ(format::fieldsAt(strRecord.data()), aFields);

  const format::RecordFields aEmpty{};
  EXPECT_EQ(format::recordSize(aEmpty), 5U);
  std::string strEmpty(5, '?');
  format::putRecord(aEmpty, strEmpty.data());
  EXPECT_EQ(strEmpty, "     ");
  EXPECT_EQ(format::fieldsAt(strEmpty.data()), aEmpty);
}

TEST(KorvelIndexFormat, FieldsHoldEveryByteButTheDelimiters) {
  std::string strRefused;
  for (unsigned uByte = 0; uByte < 256; ++uByte) {
    if (!format::isFieldByte(static_cast<unsigned char>(uByte))) {
      strRefused += static_cast<char>(uByte);
    }
  }
  EXPECT_EQ(strRefused, "\t\n\v\f\r ");
}

// Where two order keys differ, they order their keywords as the records do.
TEST(KorvelIndexFormat, OrderKeysOrderAsKeywordsDo) {
  struct Case {
    std::string strBefore;
    std::string strAfter;
  };
  for (const Case& test : {Case{"", "A"}, Case{"Open", "OpenFile"}, Case{"Open", "Open\x01"}, Case{"Zoo", "\x80"},
                           Case{std::string("A\0", 2), "A\x01"}, Case{"abcdefg", "abcdefgh"}}) {
    EXPECT_LT(format::orderKey(test.strBefore), format::orderKey(test.strAfter)) << test.strAfter;
  }
  // Past the key's bytes it decides nothing.
  EXPECT_EQ(format::orderKey("abcdefgh"), format::orderKey("abcdefghZ"));
  EXPECT_EQ(format::orderKey("Open"), 0x4F70656E00000000ULL);
}

// Read in one go from a keyword with bytes after it, the key is the same:
// the bytes past a shorter keyword count as zero.
TEST(KorvelIndexFormat, OrderKeyReadInOneGoIsTheSame) {
  const std::string strBuffer = "Open\xFF\xFE\x80Zoo\x01" + std::string(8, '\xFF');
  for (std::size_t zSize = 0; zSize <= 12; ++zSize) {
    const std::string_view istrKeyword(strBuffer.data(), zSize);
    for (const std::size_t zReadable : {zSize, std::size_t{8}, strBuffer.size()}) {
      const std::uint64_t ullExpected = format::orderKey(istrKeyword);
      EXPECT_EQ(format::orderKey(istrKeyword, std::max(zReadable, zSize)), ullExpected) << zSize << " " << zReadable;
    }
  }
}

}  // namespace
