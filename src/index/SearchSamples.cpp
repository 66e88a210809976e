#include "SearchSamples.hpp"

#include <bit>

namespace korvel {

using format::kNumberBytes;
using format::kOrderKeyBytes;

// Fills key j of node ulNode from the record of sample ulSample and
// returns the node's state.
std::uint64_t SearchSamples::fillSample(const Records& records, std::uint32_t ulNode, unsigned j,
                                        std::uint32_t ulSample) const {
  const SearchSamples& samples = *this;
  Node& node = samples.node(ulNode);
  const std::uint32_t ulRecord = samples.record(ulSample);
  const std::string_view istrLeading = records.probedSpan(ulRecord).substr(0, kOrderKeyBytes);
  const std::size_t zBlank = istrLeading.find(format::kFieldEnd);
  std::uint64_t ullFilled = std::uint64_t{1} << j;
  if (zBlank == std::string_view::npos && istrLeading.size() < kOrderKeyBytes) {
    ullFilled |= std::uint64_t{1} << (kDamaged + j);
  } else {
    memory::storeRelaxed(node.aullLeading[j], format::orderKey(istrLeading.substr(0, zBlank)));
    memory::storeRelaxed(samples.offset(ulSample), records.offsetAt(ulRecord));
  }
  return memory::fetchOrRelease(node.ullState, ullFilled) | ullFilled;
}

// The run of records between two samples that holds the first record not
// before the key, found by walking the samples' tree: in each node three
// steps of a binary search over its keys. Where the leading bytes do not
// decide, the sample's record is compared, as without the tree; a key not
// yet filled is filled from its record, so that a single lookup reads no
// more records than a plain search. The run's table entries and records are
// fetched before it is returned.
RecordRange SearchSamples::narrow(const Records& records, std::string_view istrKey, Match eMatch) const {
  using Samples = SearchSamples;
  const Samples& samples = *this;
  const std::uint64_t ullKey = format::orderKey(istrKey);
  std::uint32_t ulNode = 0;
  std::uint32_t ulInLevel = 0;
  for (std::uint32_t ulStep = samples.leaves() / Samples::kChildren; ulStep > 0; ulStep /= Samples::kChildren) {
    Samples::Node& node = samples.node(ulNode);
    samples.prefetchBelow(ulNode, ulInLevel, ulStep);
    std::uint64_t ullState = memory::loadAcquire(node.ullState);
    const auto isBefore = [&](unsigned j) {
      const std::uint32_t ulSample = (ulInLevel * Samples::kChildren + j + 1) * ulStep;
      if ((ullState >> j & 1) == 0) [[unlikely]] {
        ullState = fillSample(records, ulNode, j, ulSample);
      }
      const std::uint64_t ullLeading = memory::loadRelaxed(node.aullLeading[j]);
      if ((ullState >> (Samples::kDamaged + j) & 1) != 0 || ullLeading == ullKey) [[unlikely]] {
        return records.compareKeyword(samples.record(ulSample), istrKey, eMatch) < 0;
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
      const std::uint64_t ullLeading = memory::loadRelaxed(node.aullLeading[j]);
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
  const RecordRange range{fFirst ? 0 : samples.record(ulLeaf) + 1,
                          fLast ? records.count() : samples.record(ulLeaf + 1)};
  constexpr std::uint64_t kRunBytes = 4096;
  records.prefetch(format::entryAt(range.ulFirst), format::entryAt(range.ulEnd) + kNumberBytes);
  const std::uint64_t ullBegin = fFirst ? format::recordsBegin(records.count())
                                        : memory::loadRelaxed(samples.offset(ulLeaf));
  const std::uint64_t ullEnd =
      fLast ? records.bytes().size() : memory::loadRelaxed(samples.offset(ulLeaf + 1));
  if (ullBegin != 0 && ullEnd != 0) {
    records.prefetch(ullBegin, std::min(ullEnd, ullBegin + kRunBytes));
  }
  return range;
}

}  // namespace korvel
