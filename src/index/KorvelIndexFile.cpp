#include "KorvelIndexFile.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "FileMapping.hpp"
#include "KeywordSearch.hpp"
#include "KorvelIndexFormat.hpp"
#include "Records.hpp"
#include "SearchSamples.hpp"

namespace korvel {

namespace {

using format::kNumberBytes;

// Halves [ulFrom, ulFrom + ulLength) while it holds more than ulLeft
// records, keeping the records for which isBefore is false at its end.
template <class Predicate>
void halve(std::uint32_t& ulFrom, std::uint32_t& ulLength, std::uint32_t ulLeft, Predicate isBefore) {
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
std::uint32_t partitionPoint(const Records& records, std::uint32_t ulFrom, std::uint32_t ulTo, Predicate isBefore) {
  constexpr std::uint32_t kNarrowRecords = 256;
  constexpr std::uint32_t kPivots = 15;
  constexpr std::uint64_t kLastRecordsBytes = 1024;
  constexpr std::uint32_t kFewRecords = 32;

  std::uint32_t ulLength = ulTo - ulFrom;
  halve(ulFrom, ulLength, kNarrowRecords, isBefore);
  if (ulLength > kFewRecords) {
    records.prefetch(format::entryAt(ulFrom), format::entryAt(ulFrom + ulLength) + kNumberBytes);
    while (ulLength > kPivots) {
      std::array<std::uint32_t, kPivots> aPivots{};
      for (std::uint32_t j = 0; j < kPivots; ++j) {
        aPivots[j] = ulFrom + static_cast<std::uint32_t>(std::uint64_t{ulLength} * (j + 1) / (kPivots + 1));
        records.prefetch(records.offsetAt(aPivots[j]), records.offsetAt(aPivots[j]) + 1);
      }
      std::uint32_t ulPivot = 0;
      std::uint32_t ulPivots = kPivots;
      halve(ulPivot, ulPivots, 0, [&](std::uint32_t j) { return isBefore(aPivots[j]); });
      const std::uint32_t ulNarrowEnd = ulPivot == kPivots ? ulFrom + ulLength : aPivots[ulPivot];
      ulFrom = ulPivot == 0 ? ulFrom : aPivots[ulPivot - 1] + 1;
      ulLength = ulNarrowEnd - ulFrom;
    }
    const std::uint64_t ullBegin = records.offsetAt(ulFrom);
    records.prefetch(ullBegin,
                     std::min<std::uint64_t>(records.offsetAt(ulFrom + ulLength), ullBegin + kLastRecordsBytes));
  }
  halve(ulFrom, ulLength, 0, isBefore);
  return ulFrom;
}

// As partitionPoint up to the last record, for a run that is mostly short:
// doubling steps bracket its end first, so a run of m records costs
// O(log m) probes, each a likely cache miss, instead of O(log n).
template <class Predicate>
std::uint32_t runEnd(const Records& records, std::uint32_t ulFrom, Predicate isBefore) {
  std::uint64_t ullStep = 1;
  while (ullStep <= records.count() - ulFrom && isBefore(static_cast<std::uint32_t>(ulFrom + ullStep - 1))) {
    ulFrom += static_cast<std::uint32_t>(ullStep);
    ullStep *= 2;
  }
  const std::uint64_t ullTo = std::min<std::uint64_t>(ulFrom + ullStep - 1, records.count());
  return partitionPoint(records, ulFrom, static_cast<std::uint32_t>(ullTo), isBefore);
}

// The records whose keyword equals the key, or begins with it.
RecordRange lookup(const Records& records, const SearchSamples* pSamples, std::string_view istrKey, Match eMatch) {
  const RecordRange range = pSamples ? pSamples->narrow(records, istrKey, eMatch) : RecordRange{0, records.count()};
  const std::uint32_t ulFirst = partitionPoint(records, range.ulFirst, range.ulEnd, [&](std::uint32_t k) {
    return records.compareKeyword(k, istrKey, eMatch) < 0;
  });
  return {ulFirst,
          runEnd(records, ulFirst, [&](std::uint32_t k) { return records.compareKeyword(k, istrKey, eMatch) == 0; })};
}

}  // namespace

// The folded keywords, built by the first search of any thread, and their
// size, published when they are built, for any thread to read at any time.
struct LazySearch {
  std::once_flag onceBuilt;
  std::unique_ptr<KeywordSearch> pKeywords;
  std::atomic<std::size_t> zBytes{0};
};

IndexError::IndexError(Kind eKind, const std::string& istrMessage, std::uint64_t ullOffset,
                       std::optional<std::uint32_t> optRecord)
    : std::runtime_error(istrMessage), eKind(eKind), ullOffset(ullOffset), optRecord(optRecord) {}

KorvelIndexFile::KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<FileMapping> pMapping)
    : istrBytes(istrBytes),
      ulCount(checkHeader(istrBytes)),
      pMapping(std::move(pMapping)),
      pSamples(SearchSamples::forRecords(ulCount)),
      pSearch(std::make_unique<LazySearch>()) {}

KorvelIndexFile::KorvelIndexFile(KorvelIndexFile&& fileOther) noexcept
    : istrBytes(std::exchange(fileOther.istrBytes, {})),
      ulCount(std::exchange(fileOther.ulCount, 0)),
      pMapping(std::move(fileOther.pMapping)),
      pSamples(std::move(fileOther.pSamples)),
      pSearch(std::move(fileOther.pSearch)) {}

KorvelIndexFile& KorvelIndexFile::operator=(KorvelIndexFile&& fileOther) noexcept {
  istrBytes = std::exchange(fileOther.istrBytes, {});
  ulCount = std::exchange(fileOther.ulCount, 0);
  pMapping = std::move(fileOther.pMapping);
  pSamples = std::move(fileOther.pSamples);
  pSearch = std::move(fileOther.pSearch);
  return *this;
}

KorvelIndexFile::~KorvelIndexFile() = default;

KorvelIndexFile KorvelIndexFile::fromBytes(std::string_view istrBytes) { return KorvelIndexFile(istrBytes, nullptr); }

KorvelIndexFile KorvelIndexFile::openFile(const std::string& istrPath, Opening eOpening) {
  auto pMapping = std::make_unique<FileMapping>(istrPath, eOpening == Opening::read);
  const std::string_view istrMapped = pMapping->bytes();
  return KorvelIndexFile(istrMapped, std::move(pMapping));
}

void KorvelIndexFile::validate() const {
  const Records recordsChecked = records();
  // The header was checked on opening; the offsets first, then the records.
  for (std::uint32_t k = 1; k < ulCount; ++k) {
    if (recordsChecked.offsetAt(k) < recordsChecked.offsetAt(k - 1)) {
      throw offsetBelow(k, recordsChecked.offsetAt(k), recordsChecked.offsetAt(k - 1));
    }
    recordsChecked.checkedOffset(k);
  }
  std::string_view istrPreviousKeyword;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::string_view istrRecord =
        istrBytes.substr(recordsChecked.offsetAt(k), recordsChecked.offsetAt(k + 1) - recordsChecked.offsetAt(k));
    const std::string_view istrKeyword = istrRecord.substr(0, checkRecord(istrRecord, k, recordsChecked.offsetAt(k))[0]);
    // string_view compares bytes as unsigned values, a proper prefix first.
    if (k > 0 && istrKeyword < istrPreviousKeyword) {
      throw invalidRecord(k, recordsChecked.offsetAt(k),
                          "keyword " + shown(istrKeyword) + " orders before keyword " + shown(istrPreviousKeyword) +
                              " of record " + std::to_string(k - 1));
    }
    istrPreviousKeyword = istrKeyword;
  }
}

Records KorvelIndexFile::records() const noexcept { return {istrBytes, ulCount}; }

std::string_view KorvelIndexFile::recordBytes(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  return records().checkedRecord(ulRecord, aulEnds);
}

std::string_view KorvelIndexFile::keyword(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  return records().checkedRecord(ulRecord, aulEnds).substr(0, aulEnds[0]);
}

IndexRecord KorvelIndexFile::record(std::uint32_t ulRecord) const {
  FieldEnds aulEnds;
  const std::string_view istrRecord = records().checkedRecord(ulRecord, aulEnds);
  const auto field = [&](unsigned j) {
    const std::uint32_t ulBegin = j == 0 ? 0 : aulEnds[j - 1] + 1;
    return istrRecord.substr(ulBegin, aulEnds[j] - ulBegin);
  };
  return {field(0), field(1), field(2), field(3), field(4)};
}

RecordRange KorvelIndexFile::find(std::string_view istrKeyword) const {
  return lookup(records(), pSamples.get(), istrKeyword, Match::whole);
}

RecordRange KorvelIndexFile::findPrefix(std::string_view istrPrefix) const {
  return lookup(records(), pSamples.get(), istrPrefix, Match::prefix);
}

std::vector<SearchHit> KorvelIndexFile::search(std::string_view istrQuery, std::size_t zLimit) const {
  std::call_once(pSearch->onceBuilt, [this] {
    pSearch->pKeywords = std::make_unique<KeywordSearch>(*this);
    pSearch->zBytes.store(pSearch->pKeywords->memoryBytes(), std::memory_order_relaxed);
  });
  return pSearch->pKeywords->search(*this, istrQuery, zLimit);
}

std::size_t KorvelIndexFile::searchBytes() const noexcept { return pSearch->zBytes.load(std::memory_order_relaxed); }

}  // namespace korvel
