#include "SearchSamples.hpp"

#include <bit>

namespace korvel {

using format::kNumberBytes;
using format::kOrderKeyBytes;

// Fills key j of node ulNode from the record of sample ulSample and
// returns the node's state.
std::uint64_t SearchSamples::fillSample(const Records& records, std::uint32_t ulNode, unsigned j,
                                        std::uint32_t ulSample) const {
  Node& nodeFilled = node(ulNode);
  const std::uint32_t ulRecord = record(ulSample);
  const std::string_view istrLeading = records.probedSpan(ulRecord).substr(0, kOrderKeyBytes);
  const std::size_t zBlank = istrLeading.find(format::kFieldEnd);
  std::uint64_t ullFilled = std::uint64_t{1} << j;
  if (zBlank == std::string_view::npos && istrLeading.size() < kOrderKeyBytes) {
    ullFilled |= std::uint64_t{1} << (kDamaged + j);
  } else {
    memory::storeRelaxed(nodeFilled.aullLeading[j], format::orderKey(istrLeading.substr(0, zBlank)));
    memory::storeRelaxed(offset(ulSample), records.offsetAt(ulRecord));
  }
  return memory::fetchOrRelease(nodeFilled.ullState, ullFilled) | ullFilled;
}

// In each node three steps of a binary search over its keys. Where the
// leading bytes do not decide, the sample's record is compared, as without
// the tree; a key not yet filled is filled from its record, so that a single
// lookup reads no more records than a plain search. The walk ends in leaf
// ulInLevel, between sample ulInLevel and the next.
[[gnu::always_inline]] inline std::uint32_t SearchSamples::leafOf(const Records& records, std::string_view istrKey,
                                                                  Match eMatch) const {
  const std::uint64_t ullKey = format::orderKey(istrKey);
  std::uint32_t ulNode = 0;
  std::uint32_t ulInLevel = 0;
  for (std::uint32_t ulStep = leaves() / kChildren; ulStep > 0; ulStep /= kChildren) {
    Node& nodeHere = node(ulNode);
    prefetchBelow(ulNode, ulInLevel, ulStep);
    std::uint64_t ullState = memory::loadAcquire(nodeHere.ullState);
    const auto isBefore = [&](unsigned j) {
      const std::uint32_t ulSample = (ulInLevel * kChildren + j + 1) * ulStep;
      if ((ullState >> j & 1) == 0) [[unlikely]] {
        ullState = fillSample(records, ulNode, j, ulSample);
      }
      const std::uint64_t ullLeading = memory::loadRelaxed(nodeHere.aullLeading[j]);
      if ((ullState >> (kDamaged + j) & 1) != 0 || ullLeading == ullKey) [[unlikely]] {
        return records.compareKeyword(record(ulSample), istrKey, eMatch) < 0;
      }
      return ullLeading < ullKey;
    };
    // Most often every key is filled, the keys ascend and none ties with the
    // key's leading bytes: then the keys before it are counted without a
    // branch, which gives the search's result without its mispredictions.
    unsigned uBefore = 0;
    bool fSlow = ullState != kAllFilled;
    std::uint64_t ullPrevious = 0;
    for (unsigned j = 0; j < kKeys; ++j) {
      const std::uint64_t ullLeading = memory::loadRelaxed(nodeHere.aullLeading[j]);
      uBefore += ullLeading < ullKey ? 1 : 0;
      fSlow |= ullLeading == ullKey || ullLeading < ullPrevious;
      ullPrevious = ullLeading;
    }
    if (fSlow) [[unlikely]] {
      uBefore = 0;
      for (unsigned uHalf = kChildren / 2; uHalf > 0; uHalf /= 2) {
        uBefore += isBefore(uBefore + uHalf - 1) ? uHalf : 0;
      }
    }
    ulInLevel = ulInLevel * kChildren + uBefore;
    ulNode = ulNode * kChildren + 1 + uBefore;
  }
  return ulInLevel;
}

// The run's table entries and records are fetched before it is returned.
[[gnu::always_inline]] inline RecordRange SearchSamples::fetchedRun(const Records& records,
                                                                    std::uint32_t ulLeaf) const {
  const bool fFirst = ulLeaf == 0;
  const bool fLast = ulLeaf + 1 == leaves();
  const RecordRange range{fFirst ? 0 : record(ulLeaf) + 1, fLast ? records.count() : record(ulLeaf + 1)};
  constexpr std::uint64_t kRunBytes = 4096;
  records.prefetch(format::entryAt(range.ulFirst), format::entryAt(range.ulEnd) + kNumberBytes);
  const std::uint64_t ullBegin =
      fFirst ? format::recordsBegin(records.count()) : memory::loadRelaxed(offset(ulLeaf));
  const std::uint64_t ullEnd = fLast ? records.bytes().size() : memory::loadRelaxed(offset(ulLeaf + 1));
  if (ullBegin != 0 && ullEnd != 0) {
    records.prefetch(ullBegin, std::min(ullEnd, ullBegin + kRunBytes));
  }
  return range;
}

// The run of records between two samples that holds the first record not
// before the key, found by walking the samples' tree.
RecordRange SearchSamples::narrow(const Records& records, std::string_view istrKey, Match eMatch) const {
  return fetchedRun(records, leafOf(records, istrKey, eMatch));
}

}  // namespace korvel
