#include "KorvelIndexFile.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "FileMapping.hpp"
#include "KorvelIndexFormat.hpp"

namespace korvel {

namespace {

using format::kFields;
using format::kHeaderBytes;
using format::kNumberBytes;
using format::le32;

constexpr std::size_t kShownKeywordBytes = 40;

IndexError invalidAt(std::uint64_t ullOffset, const std::string& strWhat) {
  return IndexError(IndexError::Kind::invalid, "byte " + std::to_string(ullOffset) + ": " + strWhat, ullOffset);
}

IndexError invalidRecord(std::uint32_t ulRecord, std::uint64_t ullOffset, const std::string& strWhat) {
  return IndexError(IndexError::Kind::invalid,
                    "record " + std::to_string(ulRecord) + ", byte " + std::to_string(ullOffset) + ": " + strWhat,
                    ullOffset, ulRecord);
}

// A keyword in double quotes for a message; keywords may hold any byte and
// be megabytes long.
std::string shown(std::string_view istrKeyword) {
  std::string str = "\"";
  for (const char ch : istrKeyword.substr(0, kShownKeywordBytes)) {
    const auto uch = static_cast<unsigned char>(ch);
    if (uch < 0x20 || uch >= 0x7F || ch == '"' || ch == '\\') {
      std::array<char, 5> aHex{};
      std::snprintf(aHex.data(), aHex.size(), "\\x%02X", uch);
      str += aHex.data();
    } else {
      str += ch;
    }
  }
  str += istrKeyword.size() > kShownKeywordBytes ? "\"..." : "\"";
  return str;
}

// The word delimiters other than the blank: a field never holds them, and
// the tab-separated listings of the records rely on that.
constexpr bool isControlDelimiter(unsigned char uch) noexcept { return uch >= 0x09 && uch <= 0x0D; }

IndexError offsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset, std::uint32_t ulPrevious) {
  return invalidRecord(ulRecord, format::entryAt(ulRecord),
                       "offset " + std::to_string(ulOffset) + " is below offset " + std::to_string(ulPrevious) +
                           " of record " + std::to_string(ulRecord - 1));
}

// The checks on every probe of a lookup throw through these, so that the
// probe itself stays small enough to inline.
[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetOutside(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                               std::uint32_t ulRecordsBegin, std::uint64_t ullSize) {
  const std::string strWhere = ulOffset > ullSize ? "past the end of the file (" + std::to_string(ullSize) + " bytes)"
                                                  : "before the records, which begin at byte " +
                                                        std::to_string(ulRecordsBegin);
  throw invalidRecord(ulRecord, format::entryAt(ulRecord), "offset " + std::to_string(ulOffset) + " lies " + strWhere);
}

[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                             std::uint32_t ulPrevious) {
  throw offsetBelow(ulRecord, ulOffset, ulPrevious);
}

// Checks what every access relies on, in time independent of the file's
// size, and returns the record count: the count and the end offset are
// there, the offset table fits, the records begin right after it and end
// where the file does. Offsets are compared in 64 bits, so that no count or
// offset can wrap.
std::uint32_t checkHeader(std::string_view istrBytes) {
  const std::uint64_t ullSize = istrBytes.size();
  if (ullSize < kHeaderBytes) {
    throw invalidAt(0, "the file is " + std::to_string(ullSize) +
                           " bytes long, too short for the record count and the end offset (8 bytes)");
  }
  const std::uint32_t ulCount = le32(istrBytes.data());
  const std::uint64_t ullRecordsBegin = format::recordsBegin(ulCount);
  if (ullRecordsBegin > ullSize) {
    throw invalidAt(0, "record count " + std::to_string(ulCount) + " needs " + std::to_string(ullRecordsBegin) +
                           " bytes of count and offsets, but the file is " + std::to_string(ullSize) +
                           " bytes long");
  }
  const std::uint32_t ulFirst = le32(istrBytes.data() + format::entryAt(0));
  if (ulCount > 0 && ulFirst != ullRecordsBegin) {
    throw invalidRecord(0, format::entryAt(0),
                        "offset " + std::to_string(ulFirst) + ", but the records begin at byte " +
                            std::to_string(ullRecordsBegin) + ", after the offset table");
  }
  const std::uint64_t ullEndEntry = format::entryAt(ulCount);
  const std::uint32_t ulEnd = le32(istrBytes.data() + ullEndEntry);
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

// Why a record is not five fields, each ended by a blank, without any other
// delimiter; nothing when it is.
std::optional<IndexError> recordFault(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  // Counted without branches, so that a whole file is checked at memory
  // speed; the rare offending byte is then looked for.
  unsigned ulBlanks = 0;
  bool fControl = false;
  for (const char ch : istrRecord) {
    const auto uch = static_cast<unsigned char>(ch);
    ulBlanks += ch == format::kFieldEnd ? 1 : 0;
    fControl |= isControlDelimiter(uch);
  }
  if (fControl) {
    const auto itControl = std::find_if(istrRecord.begin(), istrRecord.end(),
                                        [](char ch) { return isControlDelimiter(static_cast<unsigned char>(ch)); });
    std::array<char, 5> aHex{};
    std::snprintf(aHex.data(), aHex.size(), "0x%02X", static_cast<unsigned char>(*itControl));
    return invalidRecord(ulRecord, ullOffset + static_cast<std::uint64_t>(itControl - istrRecord.begin()),
                         std::string("byte ") + aHex.data() +
                             " in a field; fields hold no tab, line feed, vertical tab, form feed or carriage return");
  }
  if (ulBlanks != kFields) {
    return invalidRecord(ulRecord, ullOffset,
                         std::to_string(ulBlanks) + " blanks, but a record holds exactly 5, one after each field");
  }
  if (istrRecord.back() != format::kFieldEnd) {
    return invalidRecord(ulRecord, ullOffset + istrRecord.size() - 1, "the record's last byte is not a blank");
  }
  return std::nullopt;
}

[[noreturn, gnu::cold, gnu::noinline]] void throwRecordFault(std::string_view istrRecord, std::uint32_t ulRecord,
                                                             std::uint64_t ullOffset) {
  throw *recordFault(istrRecord, ulRecord, ullOffset);
}

void checkRecord(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  if (std::optional<IndexError> fault = recordFault(istrRecord, ulRecord, ullOffset)) {
    throw *fault;
  }
}

}  // namespace

IndexError::IndexError(Kind eKind, const std::string& strMessage, std::uint64_t ullOffset,
                       std::optional<std::uint32_t> ulRecord)
    : std::runtime_error(strMessage), eKind(eKind), ullOffset(ullOffset), ulRecord(ulRecord) {}

KorvelIndexFile::KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<FileMapping> pMapping)
    : istrBytes(istrBytes), ulCount(checkHeader(istrBytes)), pMapping(std::move(pMapping)) {}

KorvelIndexFile::KorvelIndexFile(KorvelIndexFile&& other) noexcept
    : istrBytes(std::exchange(other.istrBytes, {})),
      ulCount(std::exchange(other.ulCount, 0)),
      pMapping(std::move(other.pMapping)) {}

KorvelIndexFile& KorvelIndexFile::operator=(KorvelIndexFile&& other) noexcept {
  istrBytes = std::exchange(other.istrBytes, {});
  ulCount = std::exchange(other.ulCount, 0);
  pMapping = std::move(other.pMapping);
  return *this;
}

KorvelIndexFile::~KorvelIndexFile() = default;

KorvelIndexFile KorvelIndexFile::fromBytes(std::string_view istrBytes) { return KorvelIndexFile(istrBytes, nullptr); }

KorvelIndexFile KorvelIndexFile::openFile(const std::string& strPath) {
  auto pMapping = std::make_unique<FileMapping>(strPath);
  const std::string_view istrMapped = pMapping->bytes();
  return KorvelIndexFile(istrMapped, std::move(pMapping));
}

void KorvelIndexFile::validate() const {
  // The header was checked on opening; the offsets first, then the records.
  for (std::uint32_t k = 1; k < ulCount; ++k) {
    if (offsetAt(k) < offsetAt(k - 1)) {
      throw offsetBelow(k, offsetAt(k), offsetAt(k - 1));
    }
    checkedOffset(k);
  }
  std::string_view istrPreviousKeyword;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::string_view istrRecord = istrBytes.substr(offsetAt(k), offsetAt(k + 1) - offsetAt(k));
    checkRecord(istrRecord, k, offsetAt(k));
    const std::string_view istrKeyword = istrRecord.substr(0, istrRecord.find(format::kFieldEnd));
    // string_view compares bytes as unsigned values, a proper prefix first.
    if (k > 0 && istrKeyword < istrPreviousKeyword) {
      throw invalidRecord(k, offsetAt(k),
                          "keyword " + shown(istrKeyword) + " orders before keyword " + shown(istrPreviousKeyword) +
                              " of record " + std::to_string(k - 1));
    }
    istrPreviousKeyword = istrKeyword;
  }
}

std::uint32_t KorvelIndexFile::offsetAt(std::uint32_t ulEntry) const noexcept {
  return le32(istrBytes.data() + format::entryAt(ulEntry));
}

// Offset table entry ulEntry, from 0 to count(), checked to lie inside the
// records; entry 0 begins them and entry count() ends them.
std::uint32_t KorvelIndexFile::checkedOffset(std::uint32_t ulEntry) const {
  const std::uint32_t ulOffset = offsetAt(ulEntry);
  if (ulOffset > istrBytes.size() || ulOffset < offsetAt(0)) {
    throwOffsetOutside(ulEntry, ulOffset, offsetAt(0), istrBytes.size());
  }
  return ulOffset;
}

// The bytes of record ulRecord, between offsets checked to lie inside the
// records and to ascend.
std::string_view KorvelIndexFile::span(std::uint32_t ulRecord) const {
  const std::uint32_t ulBegin = checkedOffset(ulRecord);
  const std::uint32_t ulEnd = checkedOffset(ulRecord + 1);
  if (ulEnd < ulBegin) {
    throwOffsetBelow(ulRecord + 1, ulEnd, ulBegin);
  }
  return istrBytes.substr(ulBegin, ulEnd - ulBegin);
}

// As span, with the three comparisons a sound pair of offsets passes first;
// span names the fault of any other pair. The records begin where opening
// found them, right after the offset table.
[[gnu::always_inline]] inline std::string_view KorvelIndexFile::probedSpan(std::uint32_t ulRecord) const {
  const std::uint32_t ulBegin = offsetAt(ulRecord);
  const std::uint32_t ulEnd = offsetAt(ulRecord + 1);
  if (ulBegin >= format::recordsBegin(ulCount) && ulBegin <= ulEnd && ulEnd <= istrBytes.size()) [[likely]] {
    return {istrBytes.data() + ulBegin, ulEnd - ulBegin};
  }
  return span(ulRecord);
}

// A lookup reads a record's keyword only as far as it decides the order: up
// to the first byte where it parts from the key, or up to its blank where the
// key ends inside it; no record is read past its keyword's blank. With eMatch
// Match::prefix, a keyword that begins with the key counts as equal.
[[gnu::always_inline]] inline int KorvelIndexFile::compareKeyword(std::uint32_t ulRecord, std::string_view istrKey,
                                                                  Match eMatch) const {
  const std::string_view istrRecord = probedSpan(ulRecord);
  const auto* pRecord = reinterpret_cast<const unsigned char*>(istrRecord.data());
  const auto* pKey = reinterpret_cast<const unsigned char*>(istrKey.data());
  for (std::size_t i = 0; i < istrRecord.size(); ++i) {
    const unsigned char uch = pRecord[i];
    // The keyword ends here: it is the key, or a proper prefix of it.
    if (uch == static_cast<unsigned char>(format::kFieldEnd)) {
      return i == istrKey.size() ? 0 : -1;
    }
    // The key is a proper prefix of the keyword, which must still end.
    if (i == istrKey.size()) {
      if (istrRecord.find(format::kFieldEnd, i) == std::string_view::npos) {
        break;
      }
      return eMatch == Match::prefix ? 0 : 1;
    }
    if (uch != pKey[i]) {
      return uch < pKey[i] ? -1 : 1;
    }
  }
  // A record without blanks always has a fault to name.
  throwRecordFault(istrRecord, ulRecord, offsetAt(ulRecord));
}

void KorvelIndexFile::prefetch(std::uint64_t ullOffset) const noexcept {
  if (ullOffset < istrBytes.size()) {
    __builtin_prefetch(istrBytes.data() + ullOffset);
  }
}

void KorvelIndexFile::requireRecord(std::uint32_t ulRecord) const {
  if (ulRecord >= ulCount) {
    throw std::out_of_range("record " + std::to_string(ulRecord) + " of " + std::to_string(ulCount));
  }
}

std::string_view KorvelIndexFile::recordBytes(std::uint32_t ulRecord) const {
  requireRecord(ulRecord);
  const std::string_view istrRecord = span(ulRecord);
  checkRecord(istrRecord, ulRecord, offsetAt(ulRecord));
  return istrRecord;
}

std::string_view KorvelIndexFile::keyword(std::uint32_t ulRecord) const {
  const std::string_view istrRecord = recordBytes(ulRecord);
  return istrRecord.substr(0, istrRecord.find(format::kFieldEnd));
}

IndexRecord KorvelIndexFile::record(std::uint32_t ulRecord) const {
  const format::RecordFields aFields = format::fieldsAt(recordBytes(ulRecord).data());
  return {aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]};
}

// Halves [ulFrom, ulFrom + ulLength) while it holds more than ulLeft
// records, keeping the records for which isBefore is false at its end.
template <class Predicate>
void KorvelIndexFile::halve(std::uint32_t& ulFrom, std::uint32_t& ulLength, std::uint32_t ulLeft,
                            Predicate isBefore) {
  while (ulLength > ulLeft) {
    const std::uint32_t ulHalf = ulLength / 2;
    if (isBefore(ulFrom + ulHalf)) {
      ulFrom += ulHalf + 1;
      ulLength -= ulHalf + 1;
    } else {
      ulLength = ulHalf;
    }
  }
}

// The first record in [ulFrom, ulTo) for which isBefore is false, or ulTo;
// isBefore holds for a leading run of the records and for none after it.
//
// A binary search of a large file waits for memory at each of its last
// probes, twice: for the offset and then for the record. The first probes are
// the same for every lookup and stay in the processor's caches, so they halve
// the range as usual. The last kNarrowRecords records are narrowed in wide
// steps instead: their offsets are fetched at once, then kPivots records
// spread over the range are fetched together and compared, and the few
// records left are fetched together before the last halving. Prefetching
// reads nothing; every record compared is checked as it is read.
template <class Predicate>
std::uint32_t KorvelIndexFile::partitionPoint(std::uint32_t ulFrom, std::uint32_t ulTo, Predicate isBefore) const {
  constexpr std::uint32_t kNarrowRecords = 256;
  constexpr std::uint32_t kPivots = 15;
  constexpr std::uint64_t kCacheLine = 64;
  constexpr std::uint64_t kLastRecordsBytes = 1024;

  std::uint32_t ulLength = ulTo - ulFrom;
  halve(ulFrom, ulLength, kNarrowRecords, isBefore);
  for (std::uint64_t ullEntry = format::entryAt(ulFrom); ullEntry < format::entryAt(ulFrom + ulLength) + kNumberBytes;
       ullEntry += kCacheLine) {
    prefetch(ullEntry);
  }
  while (ulLength > kPivots) {
    std::array<std::uint32_t, kPivots> aPivots{};
    for (std::uint32_t j = 0; j < kPivots; ++j) {
      aPivots[j] = ulFrom + static_cast<std::uint32_t>(std::uint64_t{ulLength} * (j + 1) / (kPivots + 1));
      prefetch(offsetAt(aPivots[j]));
    }
    std::uint32_t ulPivot = 0;
    std::uint32_t ulPivots = kPivots;
    halve(ulPivot, ulPivots, 0, [&](std::uint32_t j) { return isBefore(aPivots[j]); });
    const std::uint32_t ulNarrowEnd = ulPivot == kPivots ? ulFrom + ulLength : aPivots[ulPivot];
    ulFrom = ulPivot == 0 ? ulFrom : aPivots[ulPivot - 1] + 1;
    ulLength = ulNarrowEnd - ulFrom;
  }
  const std::uint64_t ullBegin = offsetAt(ulFrom);
  const std::uint64_t ullEnd = std::min<std::uint64_t>(offsetAt(ulFrom + ulLength), ullBegin + kLastRecordsBytes);
  for (std::uint64_t ullOffset = ullBegin; ullOffset < ullEnd; ullOffset += kCacheLine) {
    prefetch(ullOffset);
  }
  halve(ulFrom, ulLength, 0, isBefore);
  return ulFrom;
}

// As partitionPoint up to the last record, for a run that is mostly short:
// doubling steps bracket its end first, so a run of m records costs
// O(log m) probes, each a likely cache miss, instead of O(log n).
template <class Predicate>
std::uint32_t KorvelIndexFile::runEnd(std::uint32_t ulFrom, Predicate isBefore) const {
  std::uint64_t ullStep = 1;
  while (ullStep <= ulCount - ulFrom && isBefore(static_cast<std::uint32_t>(ulFrom + ullStep - 1))) {
    ulFrom += static_cast<std::uint32_t>(ullStep);
    ullStep *= 2;
  }
  const std::uint64_t ullTo = std::min<std::uint64_t>(ulFrom + ullStep - 1, ulCount);
  return partitionPoint(ulFrom, static_cast<std::uint32_t>(ullTo), isBefore);
}

RecordRange KorvelIndexFile::lookup(std::string_view istrKey, Match eMatch) const {
  const std::uint32_t ulFirst =
      partitionPoint(0, ulCount, [&](std::uint32_t k) { return compareKeyword(k, istrKey, eMatch) < 0; });
  return {ulFirst, runEnd(ulFirst, [&](std::uint32_t k) { return compareKeyword(k, istrKey, eMatch) == 0; })};
}

RecordRange KorvelIndexFile::find(std::string_view istrKeyword) const { return lookup(istrKeyword, Match::whole); }

RecordRange KorvelIndexFile::findPrefix(std::string_view istrPrefix) const { return lookup(istrPrefix, Match::prefix); }

}  // namespace korvel
