// A sorted bag: elements are added in any order and walked in ascending
// order, elements that compare equal in the order they were added. Every
// added element is kept.
//
// Elements are stored in a compact encoded form in a chunked arena, and the
// order is kept as an array of small entries carrying an 8-byte key prefix, so
// that sorting touches little memory and compares most pairs with one integer
// comparison. BagCodec<T> says how a T is encoded, decoded and keyed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ByteString.hpp"

template <class T>
struct BagCodec;  // encodedSize, encode, decode, key; see the specialisations

// Append-only storage in large chunks; stored bytes never move.
class Arena {
 public:
  char* allocate(std::size_t ulBytes) {
    if (ulBytes > ulFree) {
      const std::size_t ulChunk = std::max(ulBytes, kChunkBytes);
      vecChunks.push_back(std::make_unique_for_overwrite<char[]>(ulChunk));
      pFree = vecChunks.back().get();
      ulFree = ulChunk;
    }
    char* p = pFree;
    pFree += ulBytes;
    ulFree -= ulBytes;
    return p;
  }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
  std::vector<std::unique_ptr<char[]>> vecChunks;
  char* pFree = nullptr;
  std::size_t ulFree = 0;
};

template <class T>
class SortedBag {
 public:
  void add(const T& element) {
    using Codec = BagCodec<T>;
    char* p = arena.allocate(Codec::encodedSize(element));
    Codec::encode(element, p);
    vecEntries.push_back({bytes::prefix(Codec::key(p)), p});
    fSorted = false;
  }

  std::size_t size() const noexcept { return vecEntries.size(); }

  // Calls visit with every element, decoded, in ascending order.
  template <class Visit>
  void walk(Visit&& visit) {
    sort();
    // Sorted order visits the arena at random; asking for the elements a
    // few steps ahead lets their cache misses overlap.
    constexpr std::size_t kAhead = 16;
    const std::size_t ulSize = vecEntries.size();
    for (std::size_t i = 0; i < ulSize; ++i) {
      if (i + kAhead < ulSize) {
        __builtin_prefetch(vecEntries[i + kAhead].pElement);
      }
      visit(BagCodec<T>::decode(vecEntries[i].pElement));
    }
  }

 private:
  struct Entry {
    std::uint64_t ullPrefix;
    const char* pElement;
  };

  void sort() {
    if (fSorted) {
      return;
    }
    std::stable_sort(vecEntries.begin(), vecEntries.end(), [](const Entry& a, const Entry& b) {
      if (a.ullPrefix != b.ullPrefix) {
        return a.ullPrefix < b.ullPrefix;
      }
      return BagCodec<T>::decode(a.pElement) < BagCodec<T>::decode(b.pElement);
    });
    fSorted = true;
  }

  Arena arena;
  std::vector<Entry> vecEntries;
  bool fSorted = true;
};

// Byte strings are stored as their length followed by their bytes.
template <>
struct BagCodec<ByteString> {
  static std::size_t encodedSize(ByteView istr) noexcept { return sizeof(std::size_t) + istr.size(); }
  static void encode(ByteView istr, char* p) noexcept {
    const std::size_t ulSize = istr.size();
    std::copy_n(reinterpret_cast<const char*>(&ulSize), sizeof ulSize, p);
    std::copy_n(istr.data(), ulSize, p + sizeof ulSize);
  }
  static ByteView decode(const char* p) noexcept {
    std::size_t ulSize;
    std::copy_n(p, sizeof ulSize, reinterpret_cast<char*>(&ulSize));
    return {p + sizeof ulSize, ulSize};
  }
  static ByteView key(const char* p) noexcept { return decode(p); }
};
