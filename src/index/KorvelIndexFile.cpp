#include "KorvelIndexFile.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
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

// The 8 bytes at p, the first in the lowest bits, on any processor; of the
// last bytes of a record fewer, filled up with a letter.
std::uint64_t bytesAt(const unsigned char* p, std::size_t ulAvailable = sizeof(std::uint64_t)) noexcept {
  std::uint64_t ull = 0;
  for (unsigned i = 0; i < sizeof(ull); ++i) {
    ull |= std::uint64_t{i < ulAvailable ? p[i] : static_cast<unsigned char>('A')} << (8 * i);
  }
  return ull;
}

constexpr std::uint64_t repeated(unsigned char uch) noexcept { return 0x0101010101010101ULL * uch; }

// The top bit set of each byte of ull that is below uchLimit (1 to 0x80).
// No sum carries into the next byte, so every byte is told exactly.
constexpr std::uint64_t bytesBelow(std::uint64_t ull, unsigned char uchLimit) noexcept {
  return ~(((ull & repeated(0x7F)) + repeated(static_cast<unsigned char>(0x80 - uchLimit))) | ull) & repeated(0x80);
}

constexpr std::uint64_t blanksIn(std::uint64_t ull) noexcept {
  return bytesBelow(ull ^ repeated(static_cast<unsigned char>(format::kFieldEnd)), 1);
}

// Where a record's five fields end.
using FieldEnds = std::array<std::uint32_t, kFields>;

// The ends of the record's fields; throws its fault unless it is five
// blank-ended fields without the bytes 0x09 to 0x0D. Read 8 bytes at a
// time, as every record returned is checked.
FieldEnds checkRecord(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  const auto* p = reinterpret_cast<const unsigned char*>(istrRecord.data());
  FieldEnds aulEnds{};
  unsigned uBlanks = 0;
  std::uint64_t ullControls = 0;
  for (std::size_t i = 0; i < istrRecord.size(); i += sizeof(std::uint64_t)) {
    const std::uint64_t ull = bytesAt(p + i, istrRecord.size() - i);
    ullControls |= bytesBelow(ull, 0x0E) & ~bytesBelow(ull, 0x09);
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

// A key's or keyword's first bytes, at most 8, as a number that orders as
// they do: the bytes big-endian, zeros after the last. Two such numbers that
// differ order their strings, since a zero after a string's end can only
// meet a byte that orders after it; equal numbers decide nothing.
constexpr std::size_t kLeadingBytes = 8;

std::uint64_t leadingBytes(std::string_view istr) noexcept {
  std::uint64_t ull = 0;
  for (std::size_t i = 0; i < kLeadingBytes; ++i) {
    ull = ull << 8 | (i < istr.size() ? static_cast<unsigned char>(istr[i]) : 0U);
  }
  return ull;
}

}  // namespace

// The first levels of every binary search compare the same records, and on a
// large file each such probe waits for memory twice: for the table entry,
// then for the record. The leading bytes of the keywords of records spread
// evenly over the file are kept here instead, in a tree of nodes of one
// cache line each, so that a search reads one line a level and few levels.
// A key is filled the first time a lookup compares it, so that opening stays
// cheap. Threads may fill a key at once: they store the same values, and its
// bit in the node's state, set last, tells that it is filled.
class KorvelIndexFile::SearchSamples {
 public:
  static constexpr unsigned kKeys = 7;
  static constexpr std::uint32_t kChildren = kKeys + 1;
  static constexpr std::size_t kCacheLine = 64;

  // Node i's children are nodes 8i + 1 to 8i + 8. Its keys, in order, part
  // them: key j orders after the keywords under child j and not after those
  // under child j + 1.
  struct alignas(kCacheLine) Node {
    std::array<std::uint64_t, kKeys> aullLeading;  // leadingBytes() of the keywords
    // Bit j set once key j is filled, bit kDamaged + j where its record is
    // too short to hold its leading bytes or its keyword's blank: a damaged
    // record, left to compareKeyword.
    std::uint64_t ullState;
  };
  static constexpr unsigned kDamaged = 8;
  static constexpr std::uint64_t kAllFilled = (std::uint64_t{1} << kKeys) - 1;

  // Nothing for a file of fewer than 1,024 records, which stays in the
  // processor's caches and is searched faster without, or when memory is
  // short: lookups then compare records only. A leaf stands for a run of 16
  // to 127 records, or more past 6 levels (3.4 MB), however large the file.
  static std::unique_ptr<SearchSamples> forRecords(std::uint32_t ulRecords) {
    int iHeight = 0;
    while (iHeight < kMostLevels && leavesOf(iHeight + 1) <= ulRecords / kRecordsPerLeaf) {
      ++iHeight;
    }
    if (iHeight < kLeastLevels) {
      return nullptr;
    }
    auto pSamples = std::unique_ptr<SearchSamples>(new SearchSamples(ulRecords, iHeight));
    if (!pSamples->pMemory) {
      return nullptr;
    }
    return pSamples;
  }

  // The samples, numbered in order from 1 to leaves() - 1, part the records
  // into leaves() runs of equal length.
  std::uint32_t leaves() const noexcept { return leavesOf(iHeight); }
  std::uint32_t record(std::uint32_t ulSample) const noexcept {
    return static_cast<std::uint32_t>(std::uint64_t{ulSample} * ulRecords >> (3 * iHeight));
  }
  Node& node(std::uint32_t ulNode) const noexcept { return pNodes[ulNode]; }
  // The offset of the sample's record, or 0 while it is not known.
  std::uint32_t& offset(std::uint32_t ulSample) const noexcept { return pOffsets[ulSample]; }
  // Fetches, while node ulNode waits for memory, what the walk reads next:
  // all its children, one of which it goes on to; below the last level, the
  // offsets of its samples, where the walk ends.
  void prefetchBelow(std::uint32_t ulNode, std::uint32_t ulInLevel, std::uint32_t ulStep) const noexcept {
    if (ulStep > 1) {
      for (std::uint32_t c = 1; c <= kChildren; ++c) {
        __builtin_prefetch(&node(ulNode * kChildren + c));
      }
    } else {
      __builtin_prefetch(&offset(ulInLevel * kChildren));
      __builtin_prefetch(&offset(ulInLevel * kChildren + kKeys));
    }
  }

 private:
  static constexpr std::uint32_t kRecordsPerLeaf = 16;
  static constexpr int kLeastLevels = 2;
  static constexpr int kMostLevels = 6;

  struct FreeMemory {
    void operator()(void* p) const noexcept { std::free(p); }
  };

  static constexpr std::uint32_t leavesOf(int iLevels) noexcept { return std::uint32_t{1} << (3 * iLevels); }

  SearchSamples(std::uint32_t ulRecords, int iHeight) : ulRecords(ulRecords), iHeight(iHeight) {
    const std::size_t ulNodes = (leaves() - 1) / kKeys;
    // calloc leaves the zero pages unmapped until a lookup touches them; the
    // extra line aligns the nodes to cache lines.
    std::size_t ulSpace = kCacheLine + ulNodes * sizeof(Node) + leaves() * sizeof(std::uint32_t);
    pMemory.reset(std::calloc(1, ulSpace));
    void* pAligned = pMemory.get();
    pNodes = static_cast<Node*>(std::align(kCacheLine, ulNodes * sizeof(Node), pAligned, ulSpace));
    pOffsets = reinterpret_cast<std::uint32_t*>(pNodes + ulNodes);
  }

  std::uint32_t ulRecords;
  int iHeight;  // the tree's levels; it has 8^iHeight leaves
  std::unique_ptr<void, FreeMemory> pMemory;
  Node* pNodes = nullptr;
  std::uint32_t* pOffsets = nullptr;
};

IndexError::IndexError(Kind eKind, const std::string& strMessage, std::uint64_t ullOffset,
                       std::optional<std::uint32_t> ulRecord)
    : std::runtime_error(strMessage), eKind(eKind), ullOffset(ullOffset), ulRecord(ulRecord) {}

KorvelIndexFile::KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<FileMapping> pMapping)
    : istrBytes(istrBytes),
      ulCount(checkHeader(istrBytes)),
      pMapping(std::move(pMapping)),
      pSamples(SearchSamples::forRecords(ulCount)) {}

KorvelIndexFile::KorvelIndexFile(KorvelIndexFile&& other) noexcept
    : istrBytes(std::exchange(other.istrBytes, {})),
      ulCount(std::exchange(other.ulCount, 0)),
      pMapping(std::move(other.pMapping)),
      pSamples(std::move(other.pSamples)) {}

KorvelIndexFile& KorvelIndexFile::operator=(KorvelIndexFile&& other) noexcept {
  istrBytes = std::exchange(other.istrBytes, {});
  ulCount = std::exchange(other.ulCount, 0);
  pMapping = std::move(other.pMapping);
  pSamples = std::move(other.pSamples);
  return *this;
}

KorvelIndexFile::~KorvelIndexFile() = default;

KorvelIndexFile KorvelIndexFile::fromBytes(std::string_view istrBytes) { return KorvelIndexFile(istrBytes, nullptr); }

KorvelIndexFile KorvelIndexFile::openFile(const std::string& strPath, Opening eOpening) {
  auto pMapping = std::make_unique<FileMapping>(strPath, eOpening == Opening::read);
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
    const std::string_view istrKeyword = istrRecord.substr(0, checkRecord(istrRecord, k, offsetAt(k))[0]);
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
// Keywords near each other share long beginnings, so both are compared 8
// bytes at a time while both have 8 more.
[[gnu::always_inline]] inline int KorvelIndexFile::compareKeyword(std::uint32_t ulRecord, std::string_view istrKey,
                                                                  Match eMatch) const {
  const std::string_view istrRecord = probedSpan(ulRecord);
  const auto* pRecord = reinterpret_cast<const unsigned char*>(istrRecord.data());
  const auto* pKey = reinterpret_cast<const unsigned char*>(istrKey.data());
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= std::min(istrRecord.size(), istrKey.size()); i += sizeof(std::uint64_t)) {
    const std::uint64_t ullRecord = bytesAt(pRecord + i);
    const std::uint64_t ullDiffers = ullRecord ^ bytesAt(pKey + i);
    const std::uint64_t ullBlanks = blanksIn(ullRecord);
    if ((ullDiffers | ullBlanks) == 0) {
      continue;
    }
    // The lowest bits come first in memory. The keyword ends here, before
    // the key does; or the first byte that differs decides.
    if (ullBlanks != 0 && (ullDiffers == 0 || std::countr_zero(ullBlanks) / 8 <= std::countr_zero(ullDiffers) / 8)) {
      return -1;
    }
    const std::size_t ulAt = i + static_cast<std::size_t>(std::countr_zero(ullDiffers) / 8);
    return pRecord[ulAt] < pKey[ulAt] ? -1 : 1;
  }
  for (; i < istrRecord.size(); ++i) {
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

// Asks for the cache lines of the file's bytes from ullBegin up to ullEnd,
// a line apart; prefetching reads nothing and cannot fault.
void KorvelIndexFile::prefetch(std::uint64_t ullBegin, std::uint64_t ullEnd) const noexcept {
  constexpr std::uint64_t kCacheLine = 64;
  for (std::uint64_t ullOffset = ullBegin; ullOffset < std::min<std::uint64_t>(ullEnd, istrBytes.size());
       ullOffset += kCacheLine) {
    __builtin_prefetch(istrBytes.data() + ullOffset);
  }
}

void KorvelIndexFile::requireRecord(std::uint32_t ulRecord) const {
  if (ulRecord >= ulCount) {
    throw std::out_of_range("record " + std::to_string(ulRecord) + " of " + std::to_string(ulCount));
  }
}

std::string_view KorvelIndexFile::checkedRecord(std::uint32_t ulRecord, FieldEnds& aulFieldEnds) const {
  requireRecord(ulRecord);
  const std::string_view istrRecord = span(ulRecord);
  aulFieldEnds = checkRecord(istrRecord, ulRecord, offsetAt(ulRecord));
  return istrRecord;
}

std::string_view KorvelIndexFile::recordBytes(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  return checkedRecord(ulRecord, aulEnds);
}

std::string_view KorvelIndexFile::keyword(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  return checkedRecord(ulRecord, aulEnds).substr(0, aulEnds[0]);
}

IndexRecord KorvelIndexFile::record(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  const std::string_view istrRecord = checkedRecord(ulRecord, aulEnds);
  const auto field = [&](unsigned j) {
    const std::uint32_t ulBegin = j == 0 ? 0 : aulEnds[j - 1] + 1;
    return istrRecord.substr(ulBegin, aulEnds[j] - ulBegin);
  };
  return {field(0), field(1), field(2), field(3), field(4)};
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
// records left are fetched together before the last halving. At most
// kFewRecords records are halved at once: their few cache lines come
// together anyway, or the caller fetched them. Prefetching reads nothing;
// every record compared is checked as it is read.
template <class Predicate>
std::uint32_t KorvelIndexFile::partitionPoint(std::uint32_t ulFrom, std::uint32_t ulTo, Predicate isBefore) const {
  constexpr std::uint32_t kNarrowRecords = 256;
  constexpr std::uint32_t kPivots = 15;
  constexpr std::uint64_t kLastRecordsBytes = 1024;
  constexpr std::uint32_t kFewRecords = 32;

  std::uint32_t ulLength = ulTo - ulFrom;
  halve(ulFrom, ulLength, kNarrowRecords, isBefore);
  if (ulLength > kFewRecords) {
    prefetch(format::entryAt(ulFrom), format::entryAt(ulFrom + ulLength) + kNumberBytes);
    while (ulLength > kPivots) {
      std::array<std::uint32_t, kPivots> aPivots{};
      for (std::uint32_t j = 0; j < kPivots; ++j) {
        aPivots[j] = ulFrom + static_cast<std::uint32_t>(std::uint64_t{ulLength} * (j + 1) / (kPivots + 1));
        prefetch(offsetAt(aPivots[j]), offsetAt(aPivots[j]) + 1);
      }
      std::uint32_t ulPivot = 0;
      std::uint32_t ulPivots = kPivots;
      halve(ulPivot, ulPivots, 0, [&](std::uint32_t j) { return isBefore(aPivots[j]); });
      const std::uint32_t ulNarrowEnd = ulPivot == kPivots ? ulFrom + ulLength : aPivots[ulPivot];
      ulFrom = ulPivot == 0 ? ulFrom : aPivots[ulPivot - 1] + 1;
      ulLength = ulNarrowEnd - ulFrom;
    }
    const std::uint64_t ullBegin = offsetAt(ulFrom);
    prefetch(ullBegin, std::min<std::uint64_t>(offsetAt(ulFrom + ulLength), ullBegin + kLastRecordsBytes));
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

// Fills key j of node ulNode from the record of sample ulSample and
// returns the node's state.
std::uint64_t KorvelIndexFile::fillSample(std::uint32_t ulNode, unsigned j, std::uint32_t ulSample) const {
  SearchSamples& samples = *pSamples;
  SearchSamples::Node& node = samples.node(ulNode);
  const std::uint32_t ulRecord = samples.record(ulSample);
  const std::string_view istrLeading = probedSpan(ulRecord).substr(0, kLeadingBytes);
  const std::size_t ulBlank = istrLeading.find(format::kFieldEnd);
  std::uint64_t ullFilled = std::uint64_t{1} << j;
  if (ulBlank == std::string_view::npos && istrLeading.size() < kLeadingBytes) {
    ullFilled |= std::uint64_t{1} << (SearchSamples::kDamaged + j);
  } else {
    std::atomic_ref(node.aullLeading[j]).store(leadingBytes(istrLeading.substr(0, ulBlank)),
                                               std::memory_order_relaxed);
    std::atomic_ref(samples.offset(ulSample)).store(offsetAt(ulRecord), std::memory_order_relaxed);
  }
  return std::atomic_ref(node.ullState).fetch_or(ullFilled, std::memory_order_release) | ullFilled;
}

// The run of records between two samples that holds the first record not
// before the key, found by walking the samples' tree: in each node three
// steps of a binary search over its keys. Where the leading bytes do not
// decide, the sample's record is compared, as without the tree; a key not
// yet filled is filled from its record, so that a single lookup reads no
// more records than a plain search. The run's table entries and records are
// fetched before it is returned.
RecordRange KorvelIndexFile::narrowBySamples(std::string_view istrKey, Match eMatch) const {
  using Samples = SearchSamples;
  const Samples& samples = *pSamples;
  const std::uint64_t ullKey = leadingBytes(istrKey);
  std::uint32_t ulNode = 0;
  std::uint32_t ulInLevel = 0;
  for (std::uint32_t ulStep = samples.leaves() / Samples::kChildren; ulStep > 0; ulStep /= Samples::kChildren) {
    Samples::Node& node = samples.node(ulNode);
    samples.prefetchBelow(ulNode, ulInLevel, ulStep);
    std::uint64_t ullState = std::atomic_ref(node.ullState).load(std::memory_order_acquire);
    const auto isBefore = [&](unsigned j) {
      const std::uint32_t ulSample = (ulInLevel * Samples::kChildren + j + 1) * ulStep;
      if ((ullState >> j & 1) == 0) [[unlikely]] {
        ullState = fillSample(ulNode, j, ulSample);
      }
      const std::uint64_t ullLeading = std::atomic_ref(node.aullLeading[j]).load(std::memory_order_relaxed);
      if ((ullState >> (Samples::kDamaged + j) & 1) != 0 || ullLeading == ullKey) [[unlikely]] {
        return compareKeyword(samples.record(ulSample), istrKey, eMatch) < 0;
      }
      return ullLeading < ullKey;
    };
    // Most often every key is filled, the keys ascend and none ties with the
    // key's leading bytes: then the keys before it are counted without a
    // branch, which gives the search's result without its mispredictions.
    unsigned uBefore = 0;
    bool fSlow = ullState != Samples::kAllFilled;
    std::uint64_t ullPrevious = 0;
    for (unsigned j = 0; j < Samples::kKeys; ++j) {
      const std::uint64_t ullLeading = std::atomic_ref(node.aullLeading[j]).load(std::memory_order_relaxed);
      uBefore += ullLeading < ullKey ? 1 : 0;
      fSlow |= ullLeading == ullKey || ullLeading < ullPrevious;
      ullPrevious = ullLeading;
    }
    if (fSlow) [[unlikely]] {
      uBefore = 0;
      for (unsigned uHalf = Samples::kChildren / 2; uHalf > 0; uHalf /= 2) {
        uBefore += isBefore(uBefore + uHalf - 1) ? uHalf : 0;
      }
    }
    ulInLevel = ulInLevel * Samples::kChildren + uBefore;
    ulNode = ulNode * Samples::kChildren + 1 + uBefore;
  }
  // The walk ends in leaf ulInLevel, between sample ulInLevel and the next.
  const std::uint32_t ulLeaf = ulInLevel;
  const bool fFirst = ulLeaf == 0;
  const bool fLast = ulLeaf + 1 == samples.leaves();
  const RecordRange run{fFirst ? 0 : samples.record(ulLeaf) + 1, fLast ? ulCount : samples.record(ulLeaf + 1)};
  constexpr std::uint64_t kRunBytes = 4096;
  prefetch(format::entryAt(run.ulFirst), format::entryAt(run.ulEnd) + kNumberBytes);
  const std::uint64_t ullBegin =
      fFirst ? format::recordsBegin(ulCount) : std::atomic_ref(samples.offset(ulLeaf)).load(std::memory_order_relaxed);
  const std::uint64_t ullEnd =
      fLast ? istrBytes.size() : std::atomic_ref(samples.offset(ulLeaf + 1)).load(std::memory_order_relaxed);
  if (ullBegin != 0 && ullEnd != 0) {
    prefetch(ullBegin, std::min(ullEnd, ullBegin + kRunBytes));
  }
  return run;
}

RecordRange KorvelIndexFile::lookup(std::string_view istrKey, Match eMatch) const {
  const RecordRange run = pSamples ? narrowBySamples(istrKey, eMatch) : RecordRange{0, ulCount};
  const std::uint32_t ulFirst = partitionPoint(
      run.ulFirst, run.ulEnd, [&](std::uint32_t k) { return compareKeyword(k, istrKey, eMatch) < 0; });
  return {ulFirst, runEnd(ulFirst, [&](std::uint32_t k) { return compareKeyword(k, istrKey, eMatch) == 0; })};
}

RecordRange KorvelIndexFile::find(std::string_view istrKeyword) const { return lookup(istrKeyword, Match::whole); }

RecordRange KorvelIndexFile::findPrefix(std::string_view istrPrefix) const { return lookup(istrPrefix, Match::prefix); }

}  // namespace korvel
