// A structural check of a lookup index file, written apart from the tool's own
// writing code: the count, the offset table, the end offset and the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct IndexShape {
  std::string strFault;                     // why the file is malformed; empty when it is well-formed
  std::vector<std::string_view> vecRecords;  // the records, in file order, when well-formed
};

// The file is well-formed when the offsets run from 8 + 4n upwards to the end
// offset, which is the file's length, every record is five fields each ended
// by a blank, no field holds a word delimiter or a comma, and the keywords
// ascend in unsigned byte order, a proper prefix first.
inline IndexShape readIndexShape(std::string_view ndx) {
  IndexShape shape;
  const auto le32At = [ndx](std::uint64_t ullPos) {
    std::uint32_t ulValue = 0;
    for (unsigned i = 0; i < 4; ++i) {
      ulValue |= std::uint32_t{static_cast<unsigned char>(ndx[ullPos + i])} << (8 * i);
    }
    return ulValue;
  };
  const auto fault = [&shape](std::string strWhat) {
    shape.strFault = std::move(strWhat);
    shape.vecRecords.clear();
    return shape;
  };
  if (ndx.size() < 8) {
    return fault("shorter than 8 bytes: " + std::to_string(ndx.size()));
  }
  const std::uint64_t ullCount = le32At(0);
  const std::uint64_t ullFirst = 8 + 4 * ullCount;
  if (ullFirst > ndx.size()) {
    return fault("count " + std::to_string(ullCount) + " leaves no room for its table in " +
                 std::to_string(ndx.size()) + " bytes");
  }
  if (le32At(4 * ullCount + 4) != ndx.size()) {
    return fault("end offset " + std::to_string(le32At(4 * ullCount + 4)) + " is not the length " +
                 std::to_string(ndx.size()));
  }
  std::uint64_t ullExpected = ullFirst;
  std::string_view istrLastKey;
  for (std::uint64_t k = 0; k < ullCount; ++k) {
    const std::string strRecordNo = "record " + std::to_string(k);
    if (le32At(4 + 4 * k) != ullExpected) {
      return fault(strRecordNo + " starts at " + std::to_string(le32At(4 + 4 * k)) + ", not at " +
                   std::to_string(ullExpected));
    }
    const std::uint64_t ullEnd = le32At(8 + 4 * k);
    if (ullEnd <= ullExpected || ullEnd > ndx.size()) {
      return fault(strRecordNo + " ends at " + std::to_string(ullEnd));
    }
    const std::string_view istrRecord = ndx.substr(ullExpected, ullEnd - ullExpected);
    unsigned uBlanks = 0;
    for (const char ch : istrRecord) {
      if (ch == ' ') {
        ++uBlanks;
      } else if (ch == ',' || (ch >= 0x09 && ch <= 0x0D)) {
        return fault(strRecordNo + " holds a comma or a delimiter");
      }
    }
    if (uBlanks != 5 || istrRecord.back() != ' ') {
      return fault(strRecordNo + " is not five fields each ended by a blank");
    }
    const std::string_view istrKey = istrRecord.substr(0, istrRecord.find(' '));
    if (istrKey < istrLastKey) {
      return fault(strRecordNo + "'s keyword orders before the one of the record before");
    }
    istrLastKey = istrKey;
    shape.vecRecords.push_back(istrRecord);
    ullExpected = ullEnd;
  }
  return shape;
}
