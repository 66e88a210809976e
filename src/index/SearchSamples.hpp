// The tree of remembered keyword beginnings that lookups in a large index
// walk before they search its records. Private to the reader.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "KorvelIndexFile.hpp"
#include "Records.hpp"

namespace korvel {

// The first levels of every binary search compare the same records, and on a
// large file each such probe waits for memory twice: for the table entry,
// then for the record. The leading bytes of the keywords of records spread
// evenly over the file are kept here instead, in a tree of nodes of one
// cache line each, so that a search reads one line a level and few levels.
// A key is filled the first time a lookup compares it, so that opening stays
// cheap. Threads may fill a key at once: they store the same values, and its
// bit in the node's state, set last, tells that it is filled.
class SearchSamples {
 public:
  static constexpr unsigned kKeys = 7;
  static constexpr std::uint32_t kChildren = kKeys + 1;
  static constexpr std::size_t kCacheLine = 64;

  // Node i's children are nodes 8i + 1 to 8i + 8. Its keys, in order, part
  // them: key j orders after the keywords under child j and not after those
  // under child j + 1.
  struct alignas(kCacheLine) Node {
    std::array<std::uint64_t, kKeys> aullLeading;  // the keywords' format::orderKey()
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

  // The run of records between two samples that holds the first record not
  // before the key.
  RecordRange narrow(const Records& records, std::string_view istrKey, Match eMatch) const;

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
      for (std::uint32_t k = 1; k <= kChildren; ++k) {
        memory::prefetch(&node(ulNode * kChildren + k));
      }
    } else {
      memory::prefetch(&offset(ulInLevel * kChildren));
      memory::prefetch(&offset(ulInLevel * kChildren + kKeys));
    }
  }

 private:
  static constexpr std::uint32_t kRecordsPerLeaf = 16;
  static constexpr int kLeastLevels = 2;
  static constexpr int kMostLevels = 6;

  struct FreeMemory {
    void operator()(void* p) const noexcept { std::free(p); }
  };

  std::uint64_t fillSample(const Records& records, std::uint32_t ulNode, unsigned j, std::uint32_t ulSample) const;
  // The two steps of narrow: the walk down the tree to a leaf, and the run of
  // records the leaf stands for, fetched ahead.
  std::uint32_t leafOf(const Records& records, std::string_view istrKey, Match eMatch) const;
  RecordRange fetchedRun(const Records& records, std::uint32_t ulLeaf) const;

  static constexpr std::uint32_t leavesOf(int iLevels) noexcept { return std::uint32_t{1} << (3 * iLevels); }

  SearchSamples(std::uint32_t ulRecords, int iHeight) : ulRecords(ulRecords), iHeight(iHeight) {
    const std::size_t zNodes = (leaves() - 1) / kKeys;
    // calloc leaves the zero pages unmapped until a lookup touches them; the
    // extra line aligns the nodes to cache lines.
    std::size_t zSpace = kCacheLine + zNodes * sizeof(Node) + leaves() * sizeof(std::uint32_t);
    pMemory.reset(std::calloc(1, zSpace));
    void* pAligned = pMemory.get();
    pNodes = static_cast<Node*>(std::align(kCacheLine, zNodes * sizeof(Node), pAligned, zSpace));
    pOffsets = reinterpret_cast<std::uint32_t*>(pNodes + zNodes);
  }

  std::uint32_t ulRecords;
  int iHeight;  // the tree's levels; it has 8^iHeight leaves
  std::unique_ptr<void, FreeMemory> pMemory;
  Node* pNodes = nullptr;
  std::uint32_t* pOffsets = nullptr;
};

}  // namespace korvel
