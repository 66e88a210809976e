#include "KorvelIndexFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "KorvelIndexFormat.hpp"

namespace korvel {

namespace {

using format::kFields;
using format::kHeaderBytes;
using format::le32;

constexpr std::size_t kShownKeywordBytes = 40;

IndexError invalidAt(std::uint64_t ullOffset, const std::string& strWhat) {
  return IndexError(IndexError::Kind::invalid, "byte " + std::to_string(ullOffset) + ": " + strWhat, ullOffset);
}

IndexError invalidRecord(std::uint32_t ulRecord, std::uint64_t ullOffset, const std::string& strWhat) {
  return IndexError(IndexError::Kind::invalid,
                    "record " + std::to_string(ulRecord) + ", byte " + std::to_string(ullOffset) + ": " + strWhat,
                    ullOffset, ulRecord);
}

IndexError unreadable(const char* pszWhat, int iErrno) {
  return IndexError(IndexError::Kind::unreadable, std::string(pszWhat) + ": " + std::strerror(iErrno));
}

// A keyword in double quotes for a message; keywords may hold any byte and
// be megabytes long.
std::string shown(std::string_view istrKeyword) {
  std::string str = "\"";
  for (const char ch : istrKeyword.substr(0, kShownKeywordBytes)) {
    const auto uch = static_cast<unsigned char>(ch);
    if (uch < 0x20 || uch >= 0x7F || ch == '"' || ch == '\\') {
      std::array<char, 5> aHex{};
      std::snprintf(aHex.data(), aHex.size(), "\\x%02X", uch);
      str += aHex.data();
    } else {
      str += ch;
    }
  }
  str += istrKeyword.size() > kShownKeywordBytes ? "\"..." : "\"";
  return str;
}

// The word delimiters other than the blank: a field never holds them, and
// the tab-separated listings of the records rely on that.
constexpr bool isControlDelimiter(unsigned char uch) noexcept { return uch >= 0x09 && uch <= 0x0D; }

// Checks the offset table: the records follow the table back to back and
// end where the file does. Offsets are compared in 64 bits, so that no
// count or offset can wrap.
void checkOffsets(std::string_view istrBytes, std::uint32_t ulCount) {
  const std::uint64_t ullSize = istrBytes.size();
  std::uint64_t ullPrevious = kHeaderBytes + std::uint64_t{4} * ulCount;
  const std::uint32_t ulFirst = le32(istrBytes.data() + 4);
  if (ulCount > 0 && ulFirst != ullPrevious) {
    throw invalidRecord(0, 4,
                        "offset " + std::to_string(ulFirst) + ", but the records begin at byte " +
                            std::to_string(ullPrevious) + ", after the offset table");
  }
  for (std::uint32_t k = 1; k < ulCount; ++k) {
    const std::uint64_t ullEntry = 4 + std::uint64_t{4} * k;
    const std::uint32_t ulOffset = le32(istrBytes.data() + ullEntry);
    if (ulOffset < ullPrevious) {
      throw invalidRecord(k, ullEntry,
                          "offset " + std::to_string(ulOffset) + " is below offset " + std::to_string(ullPrevious) +
                              " of record " + std::to_string(k - 1));
    }
    if (ulOffset > ullSize) {
      throw invalidRecord(k, ullEntry,
                          "offset " + std::to_string(ulOffset) + " lies past the end of the file (" +
                              std::to_string(ullSize) + " bytes)");
    }
    ullPrevious = ulOffset;
  }
  const std::uint64_t ullEndEntry = 4 + std::uint64_t{4} * ulCount;
  const std::uint32_t ulEnd = le32(istrBytes.data() + ullEndEntry);
  if (ulEnd != ullSize) {
    throw invalidAt(ullEndEntry,
                    "end offset " + std::to_string(ulEnd) + ", but the file is " + std::to_string(ullSize) +
                        " bytes long");
  }
  // Without records the end offset stands where the records would begin, so
  // nothing may follow it.
  if (ulCount == 0 && ulEnd != kHeaderBytes) {
    throw invalidAt(ullEndEntry, "end offset " + std::to_string(ulEnd) +
                                     ", but an index without records ends at byte " + std::to_string(kHeaderBytes));
  }
}

// Checks that a record is five fields, each ended by a blank, and that the
// fields hold no other delimiter.
void checkRecord(std::string_view istrRecord, std::uint32_t ulRecord, std::uint64_t ullOffset) {
  // Counted without branches, so that the whole file is checked at memory
  // speed; the rare offending byte is then looked for.
  unsigned ulBlanks = 0;
  bool fControl = false;
  for (const char ch : istrRecord) {
    const auto uch = static_cast<unsigned char>(ch);
    ulBlanks += uch == ' ' ? 1 : 0;
    fControl |= isControlDelimiter(uch);
  }
  if (fControl) {
    const auto itControl = std::find_if(istrRecord.begin(), istrRecord.end(),
                                        [](char ch) { return isControlDelimiter(static_cast<unsigned char>(ch)); });
    std::array<char, 5> aHex{};
    std::snprintf(aHex.data(), aHex.size(), "0x%02X", static_cast<unsigned char>(*itControl));
    throw invalidRecord(ulRecord, ullOffset + static_cast<std::uint64_t>(itControl - istrRecord.begin()),
                        std::string("byte ") + aHex.data() +
                            " in a field; fields hold no tab, line feed, vertical tab, form feed or carriage return");
  }
  if (ulBlanks != kFields) {
    throw invalidRecord(ulRecord, ullOffset,
                        std::to_string(ulBlanks) + " blanks, but a record holds exactly 5, one after each field");
  }
  if (istrRecord.back() != ' ') {
    throw invalidRecord(ulRecord, ullOffset + istrRecord.size() - 1, "the record's last byte is not a blank");
  }
}

// Checks the whole file and returns its record count.
std::uint32_t validate(std::string_view istrBytes) {
  const std::uint64_t ullSize = istrBytes.size();
  if (ullSize < kHeaderBytes) {
    throw invalidAt(0, "the file is " + std::to_string(ullSize) +
                           " bytes long, too short for the record count and the end offset (8 bytes)");
  }
  const std::uint32_t ulCount = le32(istrBytes.data());
  const std::uint64_t ullRecordsBegin = kHeaderBytes + std::uint64_t{4} * ulCount;
  if (ullRecordsBegin > ullSize) {
    throw invalidAt(0, "record count " + std::to_string(ulCount) + " needs " + std::to_string(ullRecordsBegin) +
                           " bytes of count and offsets, but the file is " + std::to_string(ullSize) +
                           " bytes long");
  }
  checkOffsets(istrBytes, ulCount);
  std::string_view istrPreviousKeyword;
  for (std::uint32_t k = 0; k < ulCount; ++k) {
    const std::uint32_t ulBegin = le32(istrBytes.data() + 4 + std::uint64_t{4} * k);
    const std::uint32_t ulEnd = le32(istrBytes.data() + 8 + std::uint64_t{4} * k);
    const std::string_view istrRecord = istrBytes.substr(ulBegin, ulEnd - ulBegin);
    checkRecord(istrRecord, k, ulBegin);
    const std::string_view istrKeyword = istrRecord.substr(0, istrRecord.find(' '));
    // string_view compares bytes as unsigned values, a proper prefix first.
    if (k > 0 && istrKeyword < istrPreviousKeyword) {
      throw invalidRecord(k, ulBegin,
                          "keyword " + shown(istrKeyword) + " orders before keyword " + shown(istrPreviousKeyword) +
                              " of record " + std::to_string(k - 1));
    }
    istrPreviousKeyword = istrKeyword;
  }
  return ulCount;
}

}  // namespace

IndexError::IndexError(Kind eKind, const std::string& strMessage, std::uint64_t ullOffset,
                       std::optional<std::uint32_t> ulRecord)
    : std::runtime_error(strMessage), eKind(eKind), ullOffset(ullOffset), ulRecord(ulRecord) {}

struct KorvelIndexFile::Mapping {
  void* p;
  std::size_t ulBytes;

  Mapping(void* p, std::size_t ulBytes) noexcept : p(p), ulBytes(ulBytes) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(p, ulBytes); }
};

KorvelIndexFile::KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<Mapping> pMapping)
    : istrBytes(istrBytes), ulCount(validate(istrBytes)), pMapping(std::move(pMapping)) {}

KorvelIndexFile::KorvelIndexFile(KorvelIndexFile&& other) noexcept
    : istrBytes(std::exchange(other.istrBytes, {})),
      ulCount(std::exchange(other.ulCount, 0)),
      pMapping(std::move(other.pMapping)) {}

KorvelIndexFile& KorvelIndexFile::operator=(KorvelIndexFile&& other) noexcept {
  istrBytes = std::exchange(other.istrBytes, {});
  ulCount = std::exchange(other.ulCount, 0);
  pMapping = std::move(other.pMapping);
  return *this;
}

KorvelIndexFile::~KorvelIndexFile() = default;

KorvelIndexFile KorvelIndexFile::fromBytes(std::string_view istrBytes) { return KorvelIndexFile(istrBytes, nullptr); }

KorvelIndexFile KorvelIndexFile::openFile(const std::string& strPath) {
  const int iFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (iFd < 0) {
    throw unreadable("cannot open", errno);
  }
  struct Closer {
    int iFd;
    ~Closer() { ::close(iFd); }
  } closer{iFd};
  struct stat status {};
  if (::fstat(iFd, &status) != 0) {
    throw unreadable("cannot read the file status", errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw IndexError(IndexError::Kind::unreadable, "is a directory");
  }
  if (!S_ISREG(status.st_mode)) {
    throw IndexError(IndexError::Kind::unreadable, "is not a regular file");
  }
  const auto ulBytes = static_cast<std::size_t>(status.st_size);
  // An empty file cannot be mapped; as zero bytes it fails the check.
  if (ulBytes == 0) {
    return fromBytes({});
  }
  void* p = ::mmap(nullptr, ulBytes, PROT_READ, MAP_PRIVATE, iFd, 0);
  if (p == MAP_FAILED) {
    throw unreadable("cannot map", errno);
  }
  auto pMapping = std::make_unique<Mapping>(p, ulBytes);
  return KorvelIndexFile(std::string_view(static_cast<const char*>(p), ulBytes), std::move(pMapping));
}

std::uint32_t KorvelIndexFile::offsetAt(std::uint32_t ulEntry) const noexcept {
  return le32(istrBytes.data() + 4 + std::size_t{4} * ulEntry);
}

// Every record holds five blanks, so its keyword ends at the first.
std::string_view KorvelIndexFile::keywordAt(std::uint32_t ulRecord) const noexcept {
  const char* pBegin = istrBytes.data() + offsetAt(ulRecord);
  const auto* pBlank = static_cast<const char*>(std::memchr(pBegin, ' ', offsetAt(ulRecord + 1) - offsetAt(ulRecord)));
  return {pBegin, static_cast<std::size_t>(pBlank - pBegin)};
}

void KorvelIndexFile::requireRecord(std::uint32_t ulRecord) const {
  if (ulRecord >= ulCount) {
    throw std::out_of_range("record " + std::to_string(ulRecord) + " of " + std::to_string(ulCount));
  }
}

std::string_view KorvelIndexFile::recordBytes(std::uint32_t ulRecord) const {
  requireRecord(ulRecord);
  return istrBytes.substr(offsetAt(ulRecord), offsetAt(ulRecord + 1) - offsetAt(ulRecord));
}

std::string_view KorvelIndexFile::keyword(std::uint32_t ulRecord) const {
  requireRecord(ulRecord);
  return keywordAt(ulRecord);
}

IndexRecord KorvelIndexFile::record(std::uint32_t ulRecord) const {
  std::string_view istrRest = recordBytes(ulRecord);
  std::array<std::string_view, kFields> aFields;
  for (std::string_view& istrField : aFields) {
    const std::size_t ulBlank = istrRest.find(' ');
    istrField = istrRest.substr(0, ulBlank);
    istrRest.remove_prefix(ulBlank + 1);
  }
  return {aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]};
}

// The first record in [ulFrom, ulTo) for which isBefore is false, or ulTo;
// isBefore holds for a leading run of the records and for none after it.
template <class Predicate>
std::uint32_t KorvelIndexFile::partitionPoint(std::uint32_t ulFrom, std::uint32_t ulTo, Predicate isBefore) const {
  std::uint32_t ulLength = ulTo - ulFrom;
  while (ulLength > 0) {
    const std::uint32_t ulHalf = ulLength / 2;
    if (isBefore(keywordAt(ulFrom + ulHalf))) {
      ulFrom += ulHalf + 1;
      ulLength -= ulHalf + 1;
    } else {
      ulLength = ulHalf;
    }
  }
  return ulFrom;
}

// As partitionPoint up to the last record, for a run that is mostly short:
// doubling steps bracket its end first, so a run of m records costs
// O(log m) probes, each a likely cache miss, instead of O(log n).
template <class Predicate>
std::uint32_t KorvelIndexFile::runEnd(std::uint32_t ulFrom, Predicate isBefore) const {
  std::uint64_t ullStep = 1;
  while (ullStep <= ulCount - ulFrom && isBefore(keywordAt(static_cast<std::uint32_t>(ulFrom + ullStep - 1)))) {
    ulFrom += static_cast<std::uint32_t>(ullStep);
    ullStep *= 2;
  }
  const std::uint64_t ullTo = std::min<std::uint64_t>(ulFrom + ullStep - 1, ulCount);
  return partitionPoint(ulFrom, static_cast<std::uint32_t>(ullTo), isBefore);
}

RecordRange KorvelIndexFile::find(std::string_view istrKeyword) const {
  const std::uint32_t ulFirst = partitionPoint(0, ulCount, [&](std::string_view istr) { return istr < istrKeyword; });
  return {ulFirst, runEnd(ulFirst, [&](std::string_view istr) { return istr == istrKeyword; })};
}

RecordRange KorvelIndexFile::findPrefix(std::string_view istrPrefix) const {
  const std::uint32_t ulFirst = partitionPoint(0, ulCount, [&](std::string_view istr) { return istr < istrPrefix; });
  return {ulFirst, runEnd(ulFirst, [&](std::string_view istr) {
            return istr.substr(0, istrPrefix.size()) == istrPrefix;
          })};
}

}  // namespace korvel
