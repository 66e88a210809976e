// Reader of the lookup index file "kz.ndx" that KorvelPrepare writes.
// Records and keyword lookups are views into the file's bytes, never copies.
//
// Opening and checking are separate, as a database separates opening from
// an integrity check:
// - Opening (openFile, fromBytes) costs the same for any size of file. It
//   checks what every later access relies on: the file holds the count and
//   the end offset, the offset table fits, the first offset is where the
//   table ends and the end offset is the file's length. openFile checks
//   this before it maps or reads the file, so a file that cannot be an
//   index (one over 4 GiB, say) is refused without being read.
// - Every access then checks what it reads: the offsets it uses lie inside
//   the records and ascend, and a record it returns is exactly five
//   blank-ended fields without the bytes 0x09 to 0x0D. A damaged file can
//   never make the reader read outside the bytes, crash or loop; a lookup in
//   it either throws IndexError naming the record and byte, or misses what
//   the damage hides (keywords out of order, say).
// - validate() reads the whole file and throws IndexError for its first
//   fault, whatever the fault; a file it accepts gives every lookup right.
//   Run it when the file is installed or received, not before each lookup.
// - A mapped file must be replaced by renaming a new file over it, as
//   KorvelPrepare does; the reader then goes on reading the old one. A file
//   that shrinks in place while it is mapped ("cp smaller.ndx kz.ndx",
//   truncate) makes the next access to its lost part raise SIGBUS, which
//   ends the process unless the program handles it: no library can turn
//   that into an error. A viewer that cannot rule such writers out opens
//   the file with Opening::read, which reads it whole into memory (a read of
//   the whole file, and its size in memory, on every opening) and is then
//   immune to any change of the file.
// - Lookups remember the first 8 bytes of the keywords that every search
//   compares first (under half a byte per record, at most 3.4 MB), filled in
//   as lookups meet them. A reader may be used by several threads at once,
//   for anything but moving or destroying it.
//
// This is the contract of the C interface, korvel_index.h, as well.
// KorvelIndexFormat.hpp, installed beside this header, describes the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KorvelIndexFormat.hpp"
#include "korvel_index_version.h"

namespace korvel {

// The version of this library, the one of the C interface.
inline constexpr int kVersionMajor = KORVEL_INDEX_VERSION_MAJOR;
inline constexpr int kVersionMinor = KORVEL_INDEX_VERSION_MINOR;
inline constexpr int kVersionPatch = KORVEL_INDEX_VERSION_PATCH;

class FileMapping;
class Records;
class SearchSamples;
struct LazySearch;

// Why an index file cannot be used. The message names the problem and,
// for a file that is not a valid index, where it lies: "record 3, byte 57:
// ..." or "byte 16: ...".
class IndexError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,  // the file cannot be opened or mapped
    invalid      // the bytes are not a valid index
  };

  IndexError(Kind eKind, const std::string& istrMessage, std::uint64_t ullOffset = 0,
             std::optional<std::uint32_t> optRecord = std::nullopt);

  Kind kind() const noexcept { return eKind; }
  // Byte offset of the problem in the file; 0 when the file is unreadable.
  std::uint64_t offset() const noexcept { return ullOffset; }
  // Number of the record concerned, when the problem concerns one.
  std::optional<std::uint32_t> record() const noexcept { return optRecord; }

 private:
  Kind eKind;
  std::uint64_t ullOffset;
  std::optional<std::uint32_t> optRecord;
};

// One record; the views point into the index file's bytes.
struct IndexRecord {
  std::string_view istrKeyword;
  std::string_view istrBook;
  std::string_view istrIndex1;
  std::string_view istrIndex2;
  std::string_view istrIndex3;

  // The five fields in record order.
  format::RecordFields fields() const noexcept { return {istrKeyword, istrBook, istrIndex1, istrIndex2, istrIndex3}; }
};

// The records ulFirst up to, not including, ulEnd.
struct RecordRange {
  std::uint32_t ulFirst = 0;
  std::uint32_t ulEnd = 0;

  bool empty() const noexcept { return ulFirst == ulEnd; }
  std::uint32_t size() const noexcept { return ulEnd - ulFirst; }
};

// A keyword that search found: the records that hold it, and how it matched.
struct SearchHit {
  std::string_view istrKeyword;
  RecordRange range;
  unsigned uTier;   // 1 to 7, as search tells
  unsigned uEdits;  // in tier 7 the edits; else 0
};

class KorvelIndexFile {
 public:
  // How openFile takes the file: mapped read-only (nothing is read before
  // it is used), or read whole into memory (see above).
  enum class Opening { map, read };

  // Maps or reads the file; it must be a regular file. Throws IndexError.
  static KorvelIndexFile openFile(const std::string& istrPath, Opening eOpening = Opening::map);
  // Reads the bytes, which must outlive the reader and stay unchanged.
  // Throws IndexError.
  static KorvelIndexFile fromBytes(std::string_view istrBytes);

  // Checks the whole file: the offsets ascend within the file, every record
  // is five blank-ended fields without the bytes 0x09 to 0x0D, and the
  // keywords ascend in unsigned byte order, a proper prefix first. Throws
  // IndexError naming the first problem. O(file size).
  void validate() const;

  KorvelIndexFile(KorvelIndexFile&& fileOther) noexcept;
  KorvelIndexFile& operator=(KorvelIndexFile&& fileOther) noexcept;
  ~KorvelIndexFile();

  std::uint32_t count() const noexcept { return ulCount; }
  // The whole file.
  std::string_view bytes() const noexcept { return istrBytes; }

  // Record ulRecord (from 0) as fields, as its raw bytes (blanks
  // included), and its keyword alone; each throws std::out_of_range when
  // ulRecord >= count(), and IndexError when the record is damaged.
  IndexRecord record(std::uint32_t ulRecord) const;
  std::string_view recordBytes(std::uint32_t ulRecord) const;
  std::string_view keyword(std::uint32_t ulRecord) const;

  // The records whose keyword equals istrKeyword byte for byte, in file
  // order; O(log n) probes of the offset table and records, touching O(log n)
  // pages. Throws IndexError when a record it reads is damaged.
  RecordRange find(std::string_view istrKeyword) const;
  // The records whose keyword begins with istrPrefix (all of them for an
  // empty prefix); O(log n). Throws IndexError as find does.
  RecordRange findPrefix(std::string_view istrPrefix) const;

  // The keywords a reader typing istrQuery (code page 850 bytes) most likely
  // means, best first, at most zLimit of them (0: all), each once with all
  // its records. Folding drops the case of every letter code page 850 has in
  // both cases and the accents, and spells a o u with umlaut and sharp s as
  // ae oe ue ss (so "loschen", "loeschen" and "LÖSCHEN" fold alike). The
  // tiers, best first:
  //   1 the exact bytes; 2 equal with case folded; 3 equal fully folded;
  //   4 the keyword begins with the query (exactly, then with case folded,
  //     then fully folded);
  //   5 a word of the keyword begins with it, folded (a word begins after a
  //     small letter followed by a capital, at a digit after something else,
  //     and after _ . : - /);
  //   6 the keyword holds it, folded;
  //   7 within floor(length / 3) edits (restricted Damerau-Levenshtein on
  //     the folded bytes) of the keyword or of its beginning; fewer first.
  // Within a tier the shorter keyword, then byte order, comes first. An
  // empty query, and one that meets no tier, find nothing. The first search
  // folds every distinct keyword into memory (about 10 bytes and 1.1 times the
  // folded keyword's length for each, and a bit for each record); it is never
  // written anywhere. Throws
  // IndexError when a record it reads is damaged.
  std::vector<SearchHit> search(std::string_view istrQuery, std::size_t zLimit = 20) const;
  // The memory the search keeps, 0 before the first search.
  std::size_t searchBytes() const noexcept;

 private:
  KorvelIndexFile(std::string_view istrBytes, std::unique_ptr<FileMapping> pMapping);
  // The file's records, read with the checks every access makes.
  Records records() const noexcept;

  std::string_view istrBytes;
  std::uint32_t ulCount = 0;
  std::unique_ptr<FileMapping> pMapping;  // null for a caller's buffer
  std::unique_ptr<SearchSamples> pSamples;  // null for a small file
  std::unique_ptr<LazySearch> pSearch;      // filled at the first search
};

}  // namespace korvel
