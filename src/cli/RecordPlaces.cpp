#include "RecordPlaces.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Tags times the number of slots fit 64 bits, and so do entry numbers plus
// one the slot's low half: the table holds at most three quarters of its
// slots.
constexpr std::size_t kMaxSlots = std::size_t{1} << 32;

std::size_t maxRecords(std::size_t zSlotCount) noexcept { return zSlotCount / 4 * 3; }

std::uint64_t mix(std::uint64_t ullBits) noexcept {
  ullBits ^= ullBits >> 30;
  ullBits *= 0xBF58476D1CE4E5B9ULL;
  ullBits ^= ullBits >> 27;
  ullBits *= 0x94D049BB133111EBULL;
  return ullBits ^ (ullBits >> 31);
}

}  // namespace

void RecordPlaces::Free::operator()(std::uint64_t* p) const noexcept { std::free(p); }

void RecordPlaces::reserve(std::size_t zRecords) {
  if (zRecords > maxRecords(zSlots)) {
    try {
      resize(std::min<std::size_t>(2 * zRecords, kMaxSlots));
    } catch (const std::bad_alloc&) {
      // The table keeps its size and grows as records come.
    }
  }
}

std::optional<Place> RecordPlaces::firstPlace(std::uint64_t ullHash, const Place& placeHere) {
  if (vecEntries.size() >= maxRecords(zSlots)) {
    grow();
  }
  const auto ulTag = static_cast<std::uint32_t>(ullHash >> 32);
  const auto ulLow = static_cast<std::uint32_t>(ullHash);
  for (std::size_t i = home(ulTag);; i = i + 1 == zSlots ? 0 : i + 1) {
    const std::uint64_t ullSlot = pSlots[i];
    if (ullSlot == 0) {
      vecEntries.push_back({placeHere, ulLow});
      pSlots[i] = std::uint64_t{ulTag} << 32 | vecEntries.size();
      return std::nullopt;
    }
    if (ullSlot >> 32 == ulTag) {
      const Entry& entry = vecEntries[(ullSlot & 0xFFFFFFFFU) - 1];
      if (entry.ulHashLow == ulLow) {
        return entry.place;
      }
    }
  }
}

std::uint64_t RecordPlaces::hash(ByteView istr) noexcept {
  std::uint64_t ullHash = 0x9E3779B97F4A7C15ULL ^ istr.size();
  std::size_t i = 0;
  for (; i + 8 <= istr.size(); i += 8) {
    std::uint64_t ullWord = 0;
    std::memcpy(&ullWord, istr.data() + i, 8);
    ullHash = mix(ullHash ^ ullWord);
  }
  std::uint64_t ullTail = 0;
  std::memcpy(&ullTail, istr.data() + i, istr.size() - i);
  return mix(ullHash ^ ullTail ^ (std::uint64_t{istr.size() - i} << 59));
}

void RecordPlaces::grow() {
  if (zSlots == kMaxSlots) {
    throw std::bad_alloc();
  }
  resize(std::clamp<std::size_t>(2 * zSlots, 1024, kMaxSlots));
}

// Moves the slots to a table of zNewSlots; the tags give their new homes.
// calloc hands out large blocks as fresh zeroed pages, so the empty table
// costs no pass of its own.
void RecordPlaces::resize(std::size_t zNewSlots) {
  std::unique_ptr<std::uint64_t[], Free> pNew(static_cast<std::uint64_t*>(std::calloc(zNewSlots, 8)));
  if (!pNew) {
    throw std::bad_alloc();
  }
  vecEntries.reserve(maxRecords(zNewSlots));
  const std::unique_ptr<std::uint64_t[], Free> pOld = std::exchange(pSlots, std::move(pNew));
  const std::size_t zOldSlots = std::exchange(zSlots, zNewSlots);
  for (std::size_t j = 0; j < zOldSlots; ++j) {
    if (const std::uint64_t ullSlot = pOld[j]; ullSlot != 0) {
      std::size_t i = home(static_cast<std::uint32_t>(ullSlot >> 32));
      while (pSlots[i] != 0) {
        i = i + 1 == zSlots ? 0 : i + 1;
      }
      pSlots[i] = ullSlot;
    }
  }
}
