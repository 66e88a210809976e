// The rules an index's header and records must meet, and the records of an
// index read with the checks every access makes; IndexErrors.hpp names the
// faults. Private to the reader.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ByteWords.hpp"
#include "KorvelIndexFile.hpp"
#include "KorvelIndexFormat.hpp"
#include "IndexErrors.hpp"
#include "LookupMemory.hpp"

namespace korvel {

// Reads up to zSize bytes at ullOffset of a file not read yet into p, fewer
// only where the file ends; returns how many it read.
using ReadAt = std::function<std::size_t(char* p, std::size_t zSize, std::uint64_t ullOffset)>;

// Checks what every access relies on, in time independent of the file's
// size, and returns the record count: of the file's bytes, or of a file
// not read yet, from its size and the few numbers of its header, read
// through readAt. Throws IndexError.
std::uint32_t checkHeader(std::uint64_t ullSize, const ReadAt& readAt);
std::uint32_t checkHeader(std::string_view istrBytes);

constexpr std::uint64_t blanksIn(std::uint64_t ull) noexcept {
  return bytesBelow(ull ^ repeated(static_cast<unsigned char>(format::kFieldEnd)), 1);
}

// Where a record's five fields end.
using FieldEnds = std::array<std::uint32_t, format::kFields>;

// The ends of the record's fields; throws its fault unless it is five
// blank-ended fields without the bytes 0x09 to 0x0D.
FieldEnds checkRecord(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset);

// Whether a lookup wants the keywords equal to its key or those that begin
// with it.
enum class Match { whole, prefix };

// The records of an index whose header has been checked. Every offset and
// record read through it is checked as it is read.
class Records {
 public:
  Records(std::string_view istrBytes, std::uint32_t ulCount) noexcept : istrBytes(istrBytes), ulCount(ulCount) {}

  std::uint32_t count() const noexcept { return ulCount; }
  std::string_view bytes() const noexcept { return istrBytes; }

  std::uint32_t offsetAt(std::uint32_t ulEntry) const noexcept {
    return format::le32(istrBytes.data() + format::entryAt(ulEntry));
  }
  std::uint32_t checkedOffset(std::uint32_t ulEntry) const;
  std::string_view span(std::uint32_t ulRecord) const;
  std::string_view probedSpan(std::uint32_t ulRecord) const;
  // Record ulRecord, checked, with where its five fields end; throws
  // std::out_of_range past the last record.
  std::string_view checkedRecord(std::uint32_t ulRecord, FieldEnds& aulFieldEnds) const;
  // Negative, zero or positive as the record's keyword orders before, with
  // or after the key.
  int compareKeyword(std::uint32_t ulRecord, std::string_view istrKey, Match eMatch) const;
  void prefetch(std::uint64_t ullBegin, std::uint64_t ullEnd) const noexcept;

 private:
  std::string_view istrBytes;
  std::uint32_t ulCount;
};

// As span, with the three comparisons a sound pair of offsets passes first;
// span names the fault of any other pair. The records begin where opening
// found them, right after the offset table.
[[gnu::always_inline]] inline std::string_view Records::probedSpan(std::uint32_t ulRecord) const {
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
[[gnu::always_inline]] inline int Records::compareKeyword(std::uint32_t ulRecord, std::string_view istrKey,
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
    const std::size_t zAt = i + static_cast<std::size_t>(std::countr_zero(ullDiffers) / 8);
    return pRecord[zAt] < pKey[zAt] ? -1 : 1;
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
// a line apart; only lines inside the file, so that fetching one by a load
// (in WebAssembly) cannot fault either.
inline void Records::prefetch(std::uint64_t ullBegin, std::uint64_t ullEnd) const noexcept {
  constexpr std::uint64_t kCacheLine = 64;
  for (std::uint64_t ullOffset = ullBegin; ullOffset < std::min<std::uint64_t>(ullEnd, istrBytes.size());
       ullOffset += kCacheLine) {
    memory::prefetch(istrBytes.data() + ullOffset);
  }
}

}  // namespace korvel
