// The records lint has seen, each with the place it first came, to tell a
// record that repeats an earlier one exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ByteString.hpp"

// A place in a file as an editor counts it: file number (in the command
// line's order), line from 1, byte column from 1.
struct Place {
  ULONG ulFile = 0;
  ULONG ulLine = 0;
  ULONG ulColumn = 0;
};

// The records are kept by a 64-bit hash and the place where each first came,
// not by their bytes. A slot of the open-addressing table is 8 bytes, the
// hash's high half as a tag (which also picks the slot) and the number of the
// record's entry plus one (0: empty); the entry holds the hash's low half and
// the place. Small slots keep the table, and the cache misses of its probes,
// small; an equal tag is confirmed by the entry, so records are told apart by
// all 64 bits.
class RecordPlaces {
 public:
  // Makes room for about zRecords records at once, so that the table does
  // not grow and rehash while they come.
  void reserve(std::size_t zRecords);

  // The place of an earlier record with the same hash; when there is none,
  // this record's place is kept and nothing is returned.
  std::optional<Place> firstPlace(std::uint64_t ullHash, const Place& placeHere);

  void prefetch(std::uint64_t ullHash) const noexcept {
    if (zSlots != 0) {
      __builtin_prefetch(&pSlots[home(static_cast<std::uint32_t>(ullHash >> 32))]);
    }
  }

  // A hash of the bytes that spreads any change over all 64 bits.
  static std::uint64_t hash(ByteView istr) noexcept;

 private:
  struct Entry {
    Place place;
    std::uint32_t ulHashLow;
  };

  struct Free {
    void operator()(std::uint64_t* p) const noexcept;
  };

  // Tags spread evenly over the slots, whatever their number.
  std::size_t home(std::uint32_t ulTag) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{ulTag} * zSlots) >> 32);
  }

  void grow();
  void resize(std::size_t zNewSlots);

  std::unique_ptr<std::uint64_t[], Free> pSlots;
  std::size_t zSlots = 0;
  std::vector<Entry> vecEntries;
};
