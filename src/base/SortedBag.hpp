// A sorted bag: elements are added in any order and walked in ascending
// order, elements that compare equal in the order they were added. Every
// added element is kept.
//
// Elements are stored in a compact encoded form in a chunked arena. The order
// is kept as an array of 16-byte entries, each holding eight bytes of its
// element's key and where the element lies, so that sorting mostly compares
// integers and touches the elements themselves only where keys share their
// first eight bytes. BagCodec<T> says how a T is encoded, decoded and keyed;
// the order of T, its operator<, must be the unsigned byte order of the keys,
// a proper prefix first. A codec with a kFiller byte may leave up to seven
// of them at the end of an encoded form unstored, which the entry counts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "BulkMemory.hpp"
#include "ByteString.hpp"

// encodedSize, encode (which returns where it put the key), decode, key,
// and optionally kFiller, fillerAtEnd and a decode of the stored bytes alone;
// see the specialisations.
template <class T>
struct BagCodec;

// Append-only storage in large chunks; stored bytes never move. A stored
// element is found by its location, which grows with every allocation, so
// locations also tell the order in which elements were stored.
class Arena {
 public:
  using Location = std::uint64_t;
  static constexpr unsigned kLocationBits = 40;

  Location allocate(std::size_t zBytes) {
    if (zBytes > zFree) {
      if (vecChunks.size() == kMaxChunks) {
        throw std::bad_alloc();
      }
      // An element larger than a chunk gets a chunk of its own, so offsets
      // within a chunk stay below kChunkBytes.
      const std::size_t zChunk = std::max(zBytes, kChunkBytes);
      vecChunks.push_back(Chunk(allocateBulk(zChunk), FreeChunk{zChunk}));
      zUsed = 0;
      zFree = zChunk;
    }
    const Location ullLocation = (Location{vecChunks.size() - 1} << kOffsetBits) | zUsed;
    zUsed += zBytes;
    zFree -= zBytes;
    return ullLocation;
  }

  // The last zBytes of the latest allocation are free again.
  void giveBack(std::size_t zBytes) noexcept {
    zUsed -= zBytes;
    zFree += zBytes;
  }

  const char* at(Location ullLocation) const noexcept {
    return vecChunks[ullLocation >> kOffsetBits].get() + (ullLocation & kOffsetMask);
  }
  char* at(Location ullLocation) noexcept {
    return vecChunks[ullLocation >> kOffsetBits].get() + (ullLocation & kOffsetMask);
  }

 private:
  static constexpr unsigned kOffsetBits = 22;
  static constexpr std::size_t kChunkBytes = std::size_t{1} << kOffsetBits;
  static constexpr Location kOffsetMask = kChunkBytes - 1;
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (kLocationBits - kOffsetBits);

  struct FreeChunk {
    std::size_t zBytes;
    void operator()(char* p) const noexcept { freeBulk(p, zBytes); }
  };
  using Chunk = std::unique_ptr<char[], FreeChunk>;

  std::vector<Chunk> vecChunks;
  std::size_t zUsed = 0;
  std::size_t zFree = 0;
};

// A growing array of trivially copyable values, in bulk memory: growing
// moves its pages where the system can, so that it never needs the old and
// the new array at once.
template <class Value>
class GrowingArray {
 public:
  GrowingArray() = default;
  ~GrowingArray() {
    if (pValues != nullptr) {
      freeBulk(reinterpret_cast<char*>(pValues), zCapacity * sizeof(Value));
    }
  }
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;

  void push_back(const Value& value) {
    if (zSize == zCapacity) {
      const std::size_t zNew = zCapacity == 0 ? 1024 : 2 * zCapacity;
      pValues = reinterpret_cast<Value*>(
          growBulk(reinterpret_cast<char*>(pValues), zCapacity * sizeof(Value), zNew * sizeof(Value)));
      zCapacity = zNew;
    }
    pValues[zSize++] = value;
  }

  std::size_t size() const noexcept { return zSize; }
  Value* begin() noexcept { return pValues; }
  Value* end() noexcept { return pValues + zSize; }
  Value& operator[](std::size_t i) noexcept { return pValues[i]; }

 private:
  static_assert(std::is_trivially_copyable_v<Value>);
  Value* pValues = nullptr;
  std::size_t zSize = 0;
  std::size_t zCapacity = 0;
};

template <class T>
class SortedBag {
  using Codec = BagCodec<T>;

 public:
  void add(const T& element) {
    const std::size_t zSize = Codec::encodedSize(element);
    const Arena::Location ullLocation = arena.allocate(zSize);
    char* p = arena.at(ullLocation);
    const ByteView istrKey = Codec::encode(element, p);
    // Filler at the end is counted, not stored, where the size tells where
    // the stored bytes end.
    std::size_t zFill = 0;
    if constexpr (kFills) {
      if (zSize < kSizeMask) {
        zFill = std::min<std::size_t>(Codec::fillerAtEnd(ByteView(p, zSize), istrKey), kFillMask);
        arena.giveBack(zFill);
      }
    }
    const auto zReadable = static_cast<std::size_t>(p + zSize - zFill - istrKey.data());
    vecEntries.push_back({bytes::prefix(istrKey, zReadable),
                          ullLocation << kLocationShift |
                              std::min<std::uint64_t>(istrKey.size(), kKeyLengthMask) << kKeyLengthShift |
                              std::uint64_t{zFill} << kFillShift | std::min<std::uint64_t>(zSize, kSizeMask)});
    fSorted = false;
  }

  std::size_t size() const noexcept { return vecEntries.size(); }

  // Puts the elements in order; a walk does so itself when needed.
  void sort() {
    if (!fSorted) {
      if (fDeepened) {
        for (Entry& entry : vecEntries) {
          entry.ullKeyBytes = bytes::prefix(Codec::key(element(entry)));
        }
        fDeepened = false;
      }
      sortByKey(vecEntries.begin(), vecEntries.end(), 0, vecEntries.end());
      fSorted = true;
    }
  }

  // Calls visit with every element, decoded, in ascending order.
  template <class Visit>
  void walk(Visit&& visit) {
    walkEncoded([&](ByteView istrStored, std::size_t) {
      if constexpr (kFills) {
        visit(Codec::decode(istrStored));
      } else {
        visit(Codec::decode(istrStored.data()));
      }
    });
  }

  // Calls visit with every element in its encoded form, in ascending order:
  // the bytes stored and the number of filler bytes that follow them.
  template <class Visit>
  void walkEncoded(Visit&& visit) {
    sort();
    const std::size_t zSize = vecEntries.size();
    for (std::size_t i = 0; i < zSize; ++i) {
      if (i + kAhead < zSize) {
        __builtin_prefetch(element(vecEntries[i + kAhead]));
      }
      const std::size_t zFill = fillOf(vecEntries[i]);
      visit(ByteView(element(vecEntries[i]), encodedSize(vecEntries[i]) - zFill), zFill);
    }
  }

  // Calls visit with the encoded size of every element, in ascending order;
  // the elements are read only where their size did not fit the entry.
  template <class Visit>
  void walkEncodedSizes(Visit&& visit) {
    sort();
    for (const Entry& entry : vecEntries) {
      visit(encodedSize(entry));
    }
  }

 private:
  // Entries in sorted order point into the arena at random; asking for the
  // elements this many entries ahead lets their cache misses overlap.
  static constexpr std::ptrdiff_t kAhead = 16;
  // An entry's place holds, from the top, the element's location, its key
  // length, the filler bytes not stored and its encoded size. Lengths that do
  // not fit their bits are stored as all ones: a size is then looked up in
  // the element, which is stored whole, and a key is long enough that only
  // the element tells more.
  static constexpr unsigned kSizeBits = 12;
  static constexpr unsigned kFillBits = 3;
  static constexpr unsigned kKeyLengthBits = 64 - Arena::kLocationBits - kFillBits - kSizeBits;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << kSizeBits) - 1;
  static constexpr std::uint64_t kFillMask = (std::uint64_t{1} << kFillBits) - 1;
  static constexpr std::uint64_t kKeyLengthMask = (std::uint64_t{1} << kKeyLengthBits) - 1;
  static constexpr unsigned kFillShift = kSizeBits;
  static constexpr unsigned kKeyLengthShift = kFillShift + kFillBits;
  static constexpr unsigned kLocationShift = kKeyLengthShift + kKeyLengthBits;
  static constexpr bool kFills = requires { Codec::kFiller; };
  // Keys that agree on this many bytes are compared whole.
  static constexpr std::size_t kDeepest = 256;
  static_assert(kDeepest < kKeyLengthMask, "keys that end before kDeepest have their length in the entry");

  struct Entry {
    std::uint64_t ullKeyBytes;  // eight key bytes from the depth being sorted, zero-padded
    std::uint64_t ullPlace;     // location, key length, encoded size
  };

  const char* element(const Entry& entry) const noexcept { return arena.at(entry.ullPlace >> kLocationShift); }
  std::size_t encodedSize(const Entry& entry) const noexcept {
    const std::size_t zSize = entry.ullPlace & kSizeMask;
    return zSize != kSizeMask ? zSize : Codec::encodedSize(Codec::decode(element(entry)));
  }
  static std::size_t fillOf(const Entry& entry) noexcept { return (entry.ullPlace >> kFillShift) & kFillMask; }
  // The key length, or kKeyLengthMask for keys of that length or more.
  static std::uint64_t keyLength(const Entry& entry) noexcept {
    return (entry.ullPlace >> kKeyLengthShift) & kKeyLengthMask;
  }

  // Sorts entries whose keys agree, zero-padded, on their first zDepth bytes
  // and whose ullKeyBytes hold the key bytes from zDepth on. Zero padding
  // cannot tell "ab" from "ab\0"; but keys that agree when padded order by
  // their length, so that is the next criterion, and the order of adding,
  // which the locations keep, the last. pAheadEnd ends the whole array being
  // sorted, up to which elements may be asked for ahead.
  void sortByKey(Entry* pBegin, Entry* pEnd, std::size_t zDepth, const Entry* pAheadEnd) {
    radixSort(pBegin, pEnd, 0);
    for (Entry* pRun = pBegin; pRun != pEnd;) {
      Entry* pRunEnd = pRun + 1;
      while (pRunEnd != pEnd && pRunEnd->ullKeyBytes == pRun->ullKeyBytes) {
        ++pRunEnd;
      }
      if (pRunEnd - pRun > 1) {
        sortRun(pRun, pRunEnd, zDepth + 8, pAheadEnd);
      }
      pRun = pRunEnd;
    }
  }

  // Orders entries by ullKeyBytes, whose bytes above uByte already agree:
  // in place, one byte at a time from the most significant, bucket by bucket.
  static void radixSort(Entry* pBegin, Entry* pEnd, unsigned uByte) {
    constexpr std::ptrdiff_t kSmall = 64;
    if (pEnd - pBegin <= kSmall || uByte == 8) {
      std::sort(pBegin, pEnd,
                [](const Entry& entryA, const Entry& entryB) { return entryA.ullKeyBytes < entryB.ullKeyBytes; });
      return;
    }
    const auto digit = [&uByte](const Entry& entry) { return (entry.ullKeyBytes >> (56 - 8 * uByte)) & 0xFF; };
    std::size_t aCount[256];
    // Keys that share long prefixes agree on many bytes, and each would take
    // a pass that leaves them all in one bucket: the count that finds them
    // there also finds the first byte on which they differ, and counts that.
    for (;;) {
      std::fill(std::begin(aCount), std::end(aCount), 0);
      std::uint64_t ullDiffering = 0;
      for (const Entry* p = pBegin; p != pEnd; ++p) {
        ++aCount[digit(*p)];
        ullDiffering |= p->ullKeyBytes ^ pBegin->ullKeyBytes;
      }
      if (aCount[digit(*pBegin)] != static_cast<std::size_t>(pEnd - pBegin)) {
        break;
      }
      if (ullDiffering == 0) {
        return;
      }
      uByte = static_cast<unsigned>(std::countl_zero(ullDiffering)) / 8;
    }
    Entry* aNext[256];  // next free place of each bucket
    Entry* aEnd[256];
    Entry* pBucket = pBegin;
    for (std::size_t zDigit = 0; zDigit < 256; ++zDigit) {
      aNext[zDigit] = pBucket;
      pBucket += aCount[zDigit];
      aEnd[zDigit] = pBucket;
    }
    // Each entry is swapped straight into its bucket until every bucket is full.
    for (std::size_t zDigit = 0; zDigit < 256; ++zDigit) {
      while (aNext[zDigit] != aEnd[zDigit]) {
        Entry entry = *aNext[zDigit];
        std::size_t zEntryDigit = digit(entry);
        while (zEntryDigit != zDigit) {
          std::swap(entry, *aNext[zEntryDigit]++);
          zEntryDigit = digit(entry);
        }
        *aNext[zDigit]++ = entry;
      }
    }
    Entry* pFrom = pBegin;
    for (std::size_t zDigit = 0; zDigit < 256; ++zDigit) {
      Entry* pTo = pFrom + aCount[zDigit];
      if (aCount[zDigit] > 1) {
        radixSort(pFrom, pTo, uByte + 1);
      }
      pFrom = pTo;
    }
  }

  // Entries whose keys agree, zero-padded, on their first zDepth bytes.
  void sortRun(Entry* pBegin, Entry* pEnd, std::size_t zDepth, const Entry* pAheadEnd) {
    const bool fAllEnded = std::all_of(pBegin, pEnd, [zDepth](const Entry& entry) { return keyLength(entry) <= zDepth; });
    if (fAllEnded) {
      std::sort(pBegin, pEnd, [](const Entry& entryA, const Entry& entryB) {
        return keyLength(entryA) != keyLength(entryB) ? keyLength(entryA) < keyLength(entryB)
                                                      : entryA.ullPlace < entryB.ullPlace;
      });
    } else if (zDepth >= kDeepest) {
      // Keys order as their elements do; unlike a decoded element, a key
      // needs no filler.
      std::sort(pBegin, pEnd, [this](const Entry& entryA, const Entry& entryB) {
        const int iOrder = bytes::compare(Codec::key(element(entryA)), Codec::key(element(entryB)));
        return iOrder != 0 ? iOrder < 0 : entryA.ullPlace < entryB.ullPlace;
      });
    } else {
      // Runs are mostly short, so the elements are asked for ahead across
      // the runs that follow, which are refilled next.
      fDeepened = true;
      for (Entry* p = pBegin; p != pEnd; ++p) {
        if (pAheadEnd - p > kAhead) {
          __builtin_prefetch(element(p[kAhead]));
        }
        if (keyLength(*p) <= zDepth) {
          p->ullKeyBytes = 0;
        } else {
          const char* pElement = element(*p);
          const ByteView istrRest = Codec::key(pElement).substr(zDepth);
          const std::size_t zStored = encodedSize(*p) - fillOf(*p);
          p->ullKeyBytes = bytes::prefix(istrRest, static_cast<std::size_t>(pElement + zStored - istrRest.data()));
        }
      }
      sortByKey(pBegin, pEnd, zDepth, pAheadEnd);
    }
  }

  Arena arena;
  GrowingArray<Entry> vecEntries;
  bool fSorted = true;
  bool fDeepened = false;  // some entries hold key bytes from beyond the start
};

// Byte strings are stored as their length followed by their bytes.
template <>
struct BagCodec<ByteString> {
  static std::size_t encodedSize(ByteView istr) noexcept { return sizeof(std::size_t) + istr.size(); }
  static ByteView encode(ByteView istr, char* p) noexcept {
    const std::size_t zSize = istr.size();
    std::copy_n(reinterpret_cast<const char*>(&zSize), sizeof zSize, p);
    std::copy_n(istr.data(), zSize, p + sizeof zSize);
    return {p + sizeof zSize, zSize};
  }
  static ByteView decode(const char* p) noexcept {
    std::size_t zSize;
    std::copy_n(p, sizeof zSize, reinterpret_cast<char*>(&zSize));
    return {p + sizeof zSize, zSize};
  }
  static ByteView key(const char* p) noexcept { return decode(p); }
};
