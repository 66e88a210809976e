// The messages that name where an index breaks its rules: each an
// IndexError with the record and byte at fault. Private to the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "KorvelIndexFile.hpp"

namespace korvel {

// A fault at ullOffset that concerns no one record.
IndexError invalidAt(std::uint64_t ullOffset, const std::string& istrWhat);
IndexError invalidRecord(std::uint32_t ulRecord, std::uint64_t ullOffset, const std::string& istrWhat);
// A keyword in double quotes for a message.
std::string shown(std::string_view istrKeyword);
IndexError offsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset, std::uint32_t ulPrevious);

// The checks on every probe of a lookup throw through these, so that the
// probe itself stays small enough to inline.
[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetOutside(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                               std::uint32_t ulRecordsBegin, std::uint64_t ullSize);
[[noreturn, gnu::cold, gnu::noinline]] void throwOffsetBelow(std::uint32_t ulRecord, std::uint32_t ulOffset,
                                                             std::uint32_t ulPrevious);
[[noreturn, gnu::cold, gnu::noinline]] void throwRecordFault(std::string_view istrRecord, std::uint32_t ulRecord,
                                                             std::uint64_t ullOffset);

}  // namespace korvel
