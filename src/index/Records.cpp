#include "Records.hpp"

#include <limits>
#include <stdexcept>

namespace korvel {

namespace {

using format::kFields;
using format::kHeaderBytes;
using format::le32;

}  // namespace

// The count and the end offset are there, the offset table fits, the
// records begin right after it and end where the file does. Offsets are
// compared in 64 bits, so that no count or offset can wrap. The end offset
// is a 32-bit number, so a longer file is refused by its size alone.
std::uint32_t checkHeader(std::uint64_t ullSize, const ReadAt& readAt) {
  const auto numberAt = [&](std::uint64_t ullOffset) {
    std::array<char, format::kNumberBytes> aNumber{};
    if (readAt(aNumber.data(), aNumber.size(), ullOffset) < aNumber.size()) {
      throw IndexError(IndexError::Kind::unreadable, "the file shrank while it was read");
    }
    return le32(aNumber.data());
  };
  if (ullSize < kHeaderBytes) {
    throw invalidAt(0, "the file is " + std::to_string(ullSize) +
                           " bytes long, too short for the record count and the end offset (8 bytes)");
  }
  if (ullSize > std::numeric_limits<std::uint32_t>::max()) {
    throw invalidAt(0, "the file is " + std::to_string(ullSize) +
                           " bytes long, too long for an index, whose end offset (32 bits) is at most " +
                           std::to_string(std::numeric_limits<std::uint32_t>::max()));
  }
  const std::uint32_t ulCount = numberAt(0);
  const std::uint64_t ullRecordsBegin = format::recordsBegin(ulCount);
  if (ullRecordsBegin > ullSize) {
    throw invalidAt(0, "record count " + std::to_string(ulCount) + " needs " + std::to_string(ullRecordsBegin) +
                           " bytes of count and offsets, but the file is " + std::to_string(ullSize) +
                           " bytes long");
  }
  if (ulCount > 0) {
    const std::uint32_t ulFirst = numberAt(format::entryAt(0));
    if (ulFirst != ullRecordsBegin) {
      throw invalidRecord(0, format::entryAt(0),
                          "offset " + std::to_string(ulFirst) + ", but the records begin at byte " +
                              std::to_string(ullRecordsBegin) + ", after the offset table");
    }
  }
  const std::uint64_t ullEndEntry = format::entryAt(ulCount);
  const std::uint32_t ulEnd = numberAt(ullEndEntry);
  if (ulEnd != ullSize) {
    throw invalidAt(ullEndEntry,
                    "end offset " + std::to_string(ulEnd) + ", but the file is " + std::to_string(ullSize) +
                        " bytes long");
  }
  // Without records the end offset stands where the records would begin, so
  // nothing may follow it.
  if (ulCount == 0 && ulEnd != kHeaderBytes) {
    throw invalidAt(ullEndEntry, "end offset " + std::to_string(ulEnd) +
                                     ", but an index without records ends at byte " + std::to_string(kHeaderBytes));
  }
  return ulCount;
}

std::uint32_t checkHeader(std::string_view istrBytes) {
  return checkHeader(istrBytes.size(), [&](char* p, std::size_t zSize, std::uint64_t ullOffset) {
    return istrBytes.copy(p, zSize, ullOffset);
  });
}

// Read 8 bytes at a time, as every record returned is checked.
FieldEnds checkRecord(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  const auto* p = reinterpret_cast<const unsigned char*>(istrRecord.data());
  FieldEnds aulEnds{};
  unsigned uBlanks = 0;
  std::uint64_t ullControls = 0;
  for (std::size_t i = 0; i < istrRecord.size(); i += sizeof(std::uint64_t)) {
    const std::uint64_t ull = bytesAt(p + i, istrRecord.size() - i);
    const auto uchPastControls = static_cast<unsigned char>(format::kLastControl + 1);
    ullControls |= bytesBelow(ull, uchPastControls) & ~bytesBelow(ull, format::kFirstControl);
    for (std::uint64_t ullBlanks = blanksIn(ull); ullBlanks != 0; ullBlanks &= ullBlanks - 1) {
      if (uBlanks < kFields) {
        aulEnds[uBlanks] = static_cast<std::uint32_t>(i + static_cast<unsigned>(std::countr_zero(ullBlanks)) / 8);
      }
      ++uBlanks;
    }
  }
  if (ullControls != 0 || uBlanks != kFields || aulEnds[kFields - 1] + 1 != istrRecord.size()) {
    throwRecordFault(istrRecord, ulRecord, ullOffset);
  }
  return aulEnds;
}

// Offset table entry ulEntry, from 0 to count(), checked to lie inside the
// records; entry 0 begins them and entry count() ends them.
std::uint32_t Records::checkedOffset(std::uint32_t ulEntry) const {
  const std::uint32_t ulOffset = offsetAt(ulEntry);
  if (ulOffset > istrBytes.size() || ulOffset < offsetAt(0)) {
    throwOffsetOutside(ulEntry, ulOffset, offsetAt(0), istrBytes.size());
  }
  return ulOffset;
}

// The bytes of record ulRecord, between offsets checked to lie inside the
// records and to ascend.
std::string_view Records::span(std::uint32_t ulRecord) const {
  const std::uint32_t ulBegin = checkedOffset(ulRecord);
  const std::uint32_t ulEnd = checkedOffset(ulRecord + 1);
  if (ulEnd < ulBegin) {
    throwOffsetBelow(ulRecord + 1, ulEnd, ulBegin);
  }
  return istrBytes.substr(ulBegin, ulEnd - ulBegin);
}

std::string_view Records::checkedRecord(std::uint32_t ulRecord, FieldEnds& aulFieldEnds) const {
  if (ulRecord >= ulCount) {
    throw std::out_of_range("record " + std::to_string(ulRecord) + " of " + std::to_string(ulCount));
  }
  const std::string_view istrRecord = span(ulRecord);
  aulFieldEnds = checkRecord(istrRecord, ulRecord, offsetAt(ulRecord));
  return istrRecord;
}

}  // namespace korvel
