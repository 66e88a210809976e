// Reader of the lookup index file "kz.ndx" that KorvelPrepare writes. The
// whole file is checked once when it is opened; after that records and
// keyword lookups are views into the file's bytes, never copies.
//
// KorvelIndexFormat.hpp, installed beside this header, describes the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

// Why an index file cannot be used. The message names the problem and,
// for a file that is not a valid index, where it lies: "record 3, byte 57:
// ..." or "byte 16: ...".
class IndexError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,  // the file cannot be opened or mapped
    invalid      // the bytes are not a valid index
  };

  IndexError(Kind eKind, const std::string& strMessage, std::uint64_t ullOffset = 0,
             std::optional<std::uint32_t> ulRecord = std::nullopt);

  Kind kind() const noexcept { return eKind; }
  // Byte offset of the problem in the file; 0 when the file is unreadable.
  std::uint64_t offset() const noexcept { return ullOffset; }
  // Number of the record concerned, when the problem concerns one.
  std::optional<std::uint32_t> record() const noexcept { return ulRecord; }

 private:
  Kind eKind;
  std::uint64_t ullOffset;
  std::optional<std::uint32_t> ulRecord;
};

// One record; the views point into the index file's bytes.
struct IndexRecord {
  std::string_view istrKeyword;
  std::string_view istrBook;
  std::string_view istrIndex1;
  std::string_view istrIndex2;
  std::string_view istrIndex3;
};

// The records ulFirst up to, not including, ulEnd.
struct RecordRange {
  std::uint32_t ulFirst = 0;
  std::uint32_t ulEnd = 0;

  bool empty() const noexcept { return ulFirst == ulEnd; }
  std::uint32_t size() const noexcept { return ulEnd - ulFirst; }
};

class KorvelIndexFile {
 public:
  // Maps the file read-only and checks it. Throws IndexError.
  static KorvelIndexFile openFile(const std::string& strPath);
  // Checks the bytes, which must outlive the reader and stay unchanged.
  // Throws IndexError.
  static KorvelIndexFile fromBytes(std::string_view istrBytes);

  KorvelIndexFile(KorvelIndexFile&& other) noexcept;
  KorvelIndexFile& operator=(KorvelIndexFile&& other) noexcept;
  ~KorvelIndexFile();

  std::uint32_t count() const noexcept { return ulCount; }
  // The whole file.
  std::string_view bytes() const noexcept { return istrBytes; }

  // Record ulRecord (from 0) as fields, as its raw bytes (blanks
  // included), and its keyword alone; each throws std::out_of_range when
  // ulRecord >= count().
  IndexRecord record(std::uint32_t ulRecord) const;
  std::string_view recordBytes(std::uint32_t ulRecord) const;
  std::string_view keyword(std::uint32_t ulRecord) const;

  // The records whose keyword equals istrKeyword byte for byte, in file
  // order; O(log n) binary searches on the offset table.
  RecordRange find(std::string_view istrKeyword) const;
  // The records whose keyword begins with istrPrefix (all of them for an
  // empty prefix); O(log n).
  RecordRange findPrefix(std::string_view istrPrefix) const;

 private:
  struct Mapping;

  KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<Mapping> pMapping);

  void requireRecord(std::uint32_t ulRecord) const;
  std::uint32_t offsetAt(std::uint32_t ulEntry) const noexcept;
  std::string_view keywordAt(std::uint32_t ulRecord) const noexcept;
  template <class Predicate>
  std::uint32_t partitionPoint(std::uint32_t ulFrom, std::uint32_t ulTo, Predicate isBefore) const;
  template <class Predicate>
  std::uint32_t runEnd(std::uint32_t ulFrom, Predicate isBefore) const;

  std::string_view istrBytes;
  std::uint32_t ulCount = 0;
  std::unique_ptr<Mapping> pMapping;  // null for a caller's buffer
};

}  // namespace korvel
