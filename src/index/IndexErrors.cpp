/*
 * Turns a broken rule of an index into an IndexError of kind invalid whose text gives the place
 * and whose arguments carry the same numbers. The errors about a record are all put together by
 * invalidRecord; offsetBelow and recordFault only work out the byte and the wording. The three
 * throwing functions test nothing themselves: the caller must already have found the fault, and
 * they merely choose the words for it.
 */
#include "IndexErrors.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "KorvelIndexFormat.hpp"

namespace korvel {

namespace {

constexpr std::size_t kShownKeywordBytes = 40;

// Why a record is not five fields, each ended by a blank, without any other
// delimiter; nothing when it is.
std::optional<IndexError> recordFault(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  // Reached only for a record already found faulty, to name its fault.
  const auto itControl = std::find_if(istrRecord.begin(), istrRecord.end(),
                                      [](char ch) { return format::isControl(static_cast<unsigned char>(ch)); });
  // Control bytes are looked for first, so a record with a tab in it is reported for the tab even
  // if its blanks are wrong too.
  if (itControl != istrRecord.end()) {
    std::array<char, 5> aHex{};
    std::snprintf(aHex.data(), aHex.size(), "0x%02X", static_cast<unsigned char>(*itControl));
    return invalidRecord(ulRecord, ullOffset + static_cast<std::uint64_t>(itControl - istrRecord.begin()),
                         std::string("byte ") + aHex.data() +
                             " in a field; fields hold no tab, line feed, vertical tab, form feed or carriage return");
  }
  const auto uBlanks = static_cast<unsigned>(std::count(istrRecord.begin(), istrRecord.end(), format::kFieldEnd));
  if (uBlanks != format::kFields) {
    return invalidRecord(ulRecord, ullOffset,
                         std::to_string(uBlanks) + " blanks, but a record holds exactly 5, one after each field");
  }
  // Five blanks have been counted by now, so the record is not empty and back() is valid. "a b c d
  // e f" gets this far: five blanks, but it ends in f; starting at byte 100, it is reported at
  // byte 110.
  if (istrRecord.back() != format::kFieldEnd) {
    return invalidRecord(ulRecord, ullOffset + istrRecord.size() - 1, "the record's last byte is not a blank");
  }
  return std::nullopt;
}

}  // namespace

IndexError invalidAt(std::uint64_t ullOffset, const std::string& istrWhat) {
  return IndexError(IndexError::Kind::invalid, "byte " + std::to_string(ullOffset) + ": " + istrWhat, ullOffset);
}

IndexError invalidRecord(std::uint32_t ulRecord, std::uint64_t ullOffset, const std::string& istrWhat) {
  return IndexError(IndexError::Kind::invalid,
                    "record " + std::to_string(ulRecord) + ", byte " + std::to_string(ullOffset) + ": " + istrWhat,
                    ullOffset, ulRecord);
}

// A keyword in double quotes for a message; keywords may hold any byte and
// be megabytes long.
std::string shown(std::string_view istrKeyword) {
  // Quotes and backslashes are escaped as well, so the closing quote is unambiguous. At four
  // characters a byte, the result never exceeds 165 characters.
  std::string istrShown = "\"";
  for (const char ch : istrKeyword.substr(0, kShownKeywordBytes)) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as more than two
    // digits.
    const auto uch = static_cast<unsigned char>(ch);
    if (uch < 0x20 || uch >= 0x7F || ch == '"' || ch == '\\') {
      std::array<char, 5> aHex{};
      std::snprintf(aHex.data(), aHex.size(), "\\x%02X", uch);
      istrShown += aHex.data();
    } else {
      istrShown += ch;
    }
  }
  // The dots stand outside the quotes, so they cannot pass for keyword bytes; a keyword of exactly
  // 40 bytes gets none.
  istrShown += istrKeyword.size() > kShownKeywordBytes ? "\"..." : "\"";
  return istrShown;
}

// Needs ulRecord of at least 1, as record 0 has none before it and the subtraction would wrap.
IndexError offsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset, std::uint32_t ulPrevious) {
  return invalidRecord(ulRecord, format::entryAt(ulRecord),
                       "offset " + std::to_string(ulOffset) + " is below offset " + std::to_string(ulPrevious) +
                           " of record " + std::to_string(ulRecord - 1));
}

[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetOutside(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                               std::uint32_t ulRecordsBegin, std::uint64_t ullSize) {
  // Any offset not above ullSize is described as before the records, even one equal to it.
  const std::string istrWhere = ulOffset > ullSize ? "past the end of the file (" + std::to_string(ullSize) + " bytes)"
                                                   : "before the records, which begin at byte " +
                                                         std::to_string(ulRecordsBegin);
  throw invalidRecord(ulRecord, format::entryAt(ulRecord), "offset " + std::to_string(ulOffset) + " lies " + istrWhere);
}

[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                             std::uint32_t ulPrevious) {
  throw offsetBelow(ulRecord, ulOffset, ulPrevious);
}

[[noreturn, gnu::cold, gnu::noinline]] void throwRecordFault(std::string_view istrRecord, std::uint32_t ulRecord,
                                                             std::uint64_t ullOffset) {
  // For a record without a fault the optional is empty, and dereferencing it is undefined.
  throw *recordFault(istrRecord, ulRecord, ullOffset);
}

}  // namespace korvel
