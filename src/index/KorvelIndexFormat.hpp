// The layout of the lookup index file "kz.ndx", the one description that its
// writer, KorvelPrepare, and its reader both build on. It asks no more than
// C++17, so that programs reading an index can include it too.
//
// All numbers are unsigned 32-bit little-endian. The file holds the record
// count n, a table of n + 1 entries - the offsets of the n records and the
// end offset, which is the file's length - and then the records in keyword
// order. A record is five fields - keyword, book, index words 1 to 3 - each
// followed by one blank. No field holds a blank, so each field ends at the
// next blank, nor any of the bytes 0x09 to 0x0D.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::format {

constexpr std::uint64_t kNumberBytes = 4;
// The record count and the end offset, which even an empty index holds.
constexpr std::uint64_t kHeaderBytes = 2 * kNumberBytes;
constexpr unsigned kFields = 5;
constexpr char kFieldEnd = ' ';

// The word delimiters besides the blank: tab, line feed, vertical tab, form
// feed and carriage return. No field holds them either, so that listings of
// the records can part fields with tabs and records with line ends.
constexpr unsigned char kFirstControl = 0x09;
constexpr unsigned char kLastControl = 0x0D;

constexpr bool isControl(unsigned char uch) noexcept { return uch >= kFirstControl && uch <= kLastControl; }

// Whether a field may hold the byte: any byte but the blank and the controls.
constexpr bool isFieldByte(unsigned char uch) noexcept {
  return uch != static_cast<unsigned char>(kFieldEnd) && !isControl(uch);
}

// The records ascend by keyword, byte by byte as unsigned values, a proper
// prefix first. A keyword's order key is its first kOrderKeyBytes bytes as a
// big-endian number, zeros after its end: two keys that differ order their
// keywords, since a zero after a keyword's end can only meet a byte that
// orders after it; equal keys decide nothing.
constexpr std::size_t kOrderKeyBytes = 8;

constexpr std::uint64_t orderKey(std::string_view istrKeyword) noexcept {
  std::uint64_t ullKey = 0;
  for (std::size_t i = 0; i < kOrderKeyBytes; ++i) {
    ullKey = ullKey << 8 | (i < istrKeyword.size() ? static_cast<unsigned char>(istrKeyword[i]) : 0U);
  }
  return ullKey;
}

// The same, for a keyword followed by enough bytes that zReadable >= 8 bytes
// from its start on may be read: the eight bytes are read in one go, which
// compilers make one load and a byte swap.
inline std::uint64_t orderKey(std::string_view istrKeyword, std::size_t zReadable) noexcept {
  if (zReadable < kOrderKeyBytes) {
    return orderKey(istrKeyword);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(istrKeyword.data());
  const std::uint64_t ullKey = std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
                               std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
                               std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
  const std::size_t zSize = istrKeyword.size();
  return zSize >= kOrderKeyBytes ? ullKey : ullKey & ~(~std::uint64_t{0} >> (8 * zSize));
}

// A record's fields in record order.
using RecordFields = std::array<std::string_view, kFields>;

// Where table entry ullEntry lies: entry k < n holds the offset of record k,
// entry n the end offset.
constexpr std::uint64_t entryAt(std::uint64_t ullEntry) noexcept { return kNumberBytes + kNumberBytes * ullEntry; }

// Where the records of an index of ullRecords records begin.
constexpr std::uint64_t recordsBegin(std::uint64_t ullRecords) noexcept {
  return kHeaderBytes + kNumberBytes * ullRecords;
}

// The number stored at p.
inline std::uint32_t le32(const char* p) noexcept {
  const auto* pBytes = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{pBytes[0]} | std::uint32_t{pBytes[1]} << 8 | std::uint32_t{pBytes[2]} << 16 |
         std::uint32_t{pBytes[3]} << 24;
}

// Stores ulValue at p, in kNumberBytes bytes.
inline void putLe32(std::uint32_t ulValue, char* p) noexcept {
  for (unsigned i = 0; i < kNumberBytes; ++i) {
    p[i] = static_cast<char>((ulValue >> (8 * i)) & 0xFF);
  }
}

// The length of the record of these fields.
constexpr std::size_t recordSize(const RecordFields& aFields) noexcept {
  std::size_t zSize = 0;
  for (const std::string_view istrField : aFields) {
    zSize += istrField.size() + 1;
  }
  return zSize;
}

// Stores the record of these fields at p, which has room for
// recordSize(aFields) bytes, and returns where it ends.
inline char* putRecord(const RecordFields& aFields, char* p) noexcept {
  for (const std::string_view istrField : aFields) {
    p = std::copy(istrField.begin(), istrField.end(), p);
    *p++ = kFieldEnd;
  }
  return p;
}

// The field that begins at p, inside a complete record.
inline std::string_view fieldAt(const char* p) noexcept {
  const char* pEnd = p;
  while (*pEnd != kFieldEnd) {
    ++pEnd;
  }
  return std::string_view(p, static_cast<std::size_t>(pEnd - p));
}

// The fields of the complete record that begins at p.
inline RecordFields fieldsAt(const char* p) noexcept {
  RecordFields aFields;
  for (std::string_view& istrField : aFields) {
    istrField = fieldAt(p);
    p += istrField.size() + 1;
  }
  return aFields;
}

}  // namespace korvel::format
