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

}  // namespace
