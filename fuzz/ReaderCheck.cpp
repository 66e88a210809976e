#include "FuzzChecks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ByteCompare.hpp"
#include "FuzzSupport.hpp"
#include "KorvelIndexFile.hpp"
#include "korvel_index.h"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "kzPrepare.hpp"

namespace {

// Byte by byte as unsigned values, a proper prefix first.
bool ordersBefore(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char chA, char chB) {
    return static_cast<unsigned char>(chA) < static_cast<unsigned char>(chB);
  });
}

// An index file read by walking its records from the front, each up to its
// fifth blank, rather than by trusting the offset table: the table must then
// give exactly where each record begins and where the last one ends, which is
// the end of the file.
struct ScannedIndex {
  std::string strFault;                      // why the bytes are no index file; empty when they are one
  std::vector<std::string_view> vecRecords;  // with their blanks
};

ScannedIndex scanIndex(std::string_view ndx) {
  ScannedIndex scan;
  const auto fault = [&scan](std::string strWhat) {
    scan.strFault = std::move(strWhat);
    scan.vecRecords.clear();
    return scan;
  };
  if (ndx.size() < 8) {
    return fault("shorter than 8 bytes");
  }
  const std::uint64_t ullCount = le32At(ndx, 0);
  std::uint64_t ullPos = 8 + 4 * ullCount;
  if (ullPos > ndx.size()) {
    return fault("no room for the table of " + std::to_string(ullCount) + " records");
  }
  for (std::uint64_t k = 0;; ++k) {
    const std::string strRecordNo = "record " + std::to_string(k);
    if (le32At(ndx, 4 + 4 * k) != ullPos) {
      return fault("table entry " + std::to_string(k) + " is " + std::to_string(le32At(ndx, 4 + 4 * k)) +
                   ", but the records before reach " + std::to_string(ullPos));
    }
    if (k == ullCount) {
      break;
    }
    const std::uint64_t ullBegin = ullPos;
    for (unsigned uBlanks = 0; uBlanks < 5; ++ullPos) {
      if (ullPos == ndx.size()) {
        return fault(strRecordNo + " has fewer than five blanks");
      }
      if (ndx[ullPos] == ' ') {
        ++uBlanks;
      } else if (isDelimiter(ndx[ullPos])) {
        return fault(strRecordNo + " holds a delimiter other than the blank");
      }
    }
    const std::string_view istrRecord = ndx.substr(ullBegin, ullPos - ullBegin);
    if (!scan.vecRecords.empty() && ordersBefore(keywordOf(istrRecord), keywordOf(scan.vecRecords.back()))) {
      return fault(strRecordNo + "'s keyword orders before the one of the record before");
    }
    scan.vecRecords.push_back(istrRecord);
  }
  if (ullPos != ndx.size()) {
    return fault(std::to_string(ndx.size() - ullPos) + " bytes after the records");
  }
  return scan;
}

// A lookup's records, counted one by one: those ordering before the key come
// first, then those it finds.
korvel::RecordRange scannedRange(const std::vector<std::string_view>& vecRecords, std::string_view istrKey,
                                 bool fPrefix) {
  korvel::RecordRange range;
  for (const std::string_view istrRecord : vecRecords) {
    const std::string_view istrKeyword = keywordOf(istrRecord);
    if (ordersBefore(istrKeyword, istrKey)) {
      ++range.ulFirst;
      ++range.ulEnd;
    } else if (fPrefix ? istrKeyword.starts_with(istrKey) : istrKeyword == istrKey) {
      ++range.ulEnd;
    }
  }
  return range;
}

// The empty key, and for the first, middle and last record its keyword, some
// of that keyword's prefixes and a key just after it.
std::vector<std::string> lookupKeys(const std::vector<std::string_view>& vecRecords) {
  std::vector<std::string> vecKeys{""};
  if (vecRecords.empty()) {
    return vecKeys;
  }
  for (const std::size_t ulRecord : {std::size_t{0}, vecRecords.size() / 2, vecRecords.size() - 1}) {
    const std::string strKeyword(keywordOf(vecRecords[ulRecord]));
    const std::size_t ulLength = strKeyword.size();
    vecKeys.insert(vecKeys.end(), {strKeyword, strKeyword.substr(0, 1), strKeyword.substr(0, ulLength / 2),
                                   strKeyword.substr(0, ulLength > 0 ? ulLength - 1 : 0), strKeyword + '\0'});
  }
  return vecKeys;
}

std::string rangeText(const korvel::RecordRange& range) {
  return "records " + std::to_string(range.ulFirst) + " up to " + std::to_string(range.ulEnd);
}

// What is wrong with the place a refusal names; empty when it lies in the
// bytes (an empty last record begins at their very end) and any record it
// names is one the count promises.
std::string placeFault(const korvel::IndexError& error, std::string_view ndx) {
  if (error.kind() != korvel::IndexError::Kind::invalid || error.offset() > ndx.size() ||
      (error.record() && (ndx.size() < 4 || *error.record() >= le32At(ndx, 0)))) {
    return "the refusal names no place in the " + std::to_string(ndx.size()) + " bytes";
  }
  return "";
}

// The accesses to a file that opens but fails the whole check: each record
// either fails, naming itself or the next record (whose offset ends it), or
// is five blank-ended fields inside the bytes; lookups of the keywords read
// fail or give a range of records.
std::string checkDamagedAccess(const korvel::KorvelIndexFile& file, std::string_view ndx) {
  std::vector<std::string> vecKeys{""};
  for (std::uint32_t k = 0; k < file.count(); ++k) {
    try {
      const korvel::IndexRecord rec = file.record(k);
      const std::string_view istrRecord = file.recordBytes(k);
      const std::string strFields =
          record(rec.istrKeyword, rec.istrBook, rec.istrIndex1, rec.istrIndex2, rec.istrIndex3);
      if (strFields != istrRecord || istrRecord.data() < ndx.data() ||
          istrRecord.data() + istrRecord.size() > ndx.data() + ndx.size() ||
          std::any_of(istrRecord.begin(), istrRecord.end(), [](char ch) { return ch != ' ' && isDelimiter(ch); })) {
        return "damaged file: record " + std::to_string(k) + " reads as \"" + printable(strFields) + "\"";
      }
      if (vecKeys.size() < 8) {
        vecKeys.emplace_back(rec.istrKeyword);
      }
    } catch (const korvel::IndexError& error) {
      if (!placeFault(error, ndx).empty() || (*error.record() != k && *error.record() != k + 1)) {
        return "damaged file: reading record " + std::to_string(k) + " fails with \"" + printable(error.what()) +
               "\"";
      }
    }
  }
  for (const std::string& strKey : vecKeys) {
    for (const bool fPrefix : {false, true}) {
      try {
        const korvel::RecordRange range = fPrefix ? file.findPrefix(strKey) : file.find(strKey);
        if (range.ulFirst > range.ulEnd || range.ulEnd > file.count()) {
          return "damaged file: a lookup of \"" + printable(strKey) + "\" gives " + rangeText(range);
        }
      } catch (const korvel::IndexError& error) {
        if (!placeFault(error, ndx).empty() || !error.record()) {
          return "damaged file: a lookup of \"" + printable(strKey) + "\" fails with \"" +
                 printable(error.what()) + "\"";
        }
      }
    }
  }
  return "";
}

// A C call's result against the C++ call's: both succeed, and the C++ call
// finds the C result the same as its own, or both fail with the same
// message, record and byte.
template <class CppCall>
std::string sameOutcome(const char* pszWhat, int iResult, const korvel_index_error& error, CppCall cppCall) {
  try {
    const bool fSame = cppCall();
    if (iResult != KORVEL_INDEX_OK) {
      return std::string("C interface: ") + pszWhat + " fails (\"" + printable(error.message) + "\"), C++ not";
    }
    if (!fSame) {
      return std::string("C interface: ") + pszWhat + " gives another result than C++";
    }
  } catch (const korvel::IndexError& expected) {
    if (iResult != KORVEL_INDEX_INVALID || std::string_view(error.message) != expected.what() ||
        error.byte != expected.offset() || (error.has_record != 0) != expected.record().has_value() ||
        error.record != expected.record().value_or(0)) {
      return std::string("C interface: ") + pszWhat + " gives " + std::to_string(iResult) + " \"" +
             printable(error.message) + "\", C++ \"" + printable(expected.what()) + "\"";
    }
  }
  return "";
}

// The C interface's fields are views of the C++ reader's, not copies.
bool sameFields(const korvel_index_fields& fields, const korvel::IndexRecord& rec) {
  const auto same = [](korvel_index_field field, std::string_view istr) {
    return field.data == istr.data() && field.size == istr.size();
  };
  return same(fields.keyword, rec.istrKeyword) && same(fields.book, rec.istrBook) &&
         same(fields.index1, rec.istrIndex1) && same(fields.index2, rec.istrIndex2) &&
         same(fields.index3, rec.istrIndex3);
}

// The C interface on the same bytes gives what the C++ reader gives: the
// same refusal, count, records (the same bytes, not copies) and ranges.
std::string checkCInterface(std::string_view ndx) {
  korvel_index* pIndex = nullptr;
  korvel_index_error error{};
  const int iOpened = korvel_index_open_bytes(ndx.data(), ndx.size(), &pIndex, &error);
  const std::unique_ptr<korvel_index, void (*)(korvel_index*)> pClose(pIndex, korvel_index_close);
  std::optional<korvel::KorvelIndexFile> file;
  if (std::string strFault = sameOutcome("opening", iOpened, error, [&] {
        file.emplace(korvel::KorvelIndexFile::fromBytes(ndx));
        return true;
      });
      !strFault.empty() || !file) {
    return strFault;
  }
  if (korvel_index_count(pIndex) != file->count()) {
    return "C interface: count " + std::to_string(korvel_index_count(pIndex));
  }
  std::string strFault = sameOutcome("validate", korvel_index_validate(pIndex, &error), error, [&] {
    file->validate();
    return true;
  });
  std::vector<std::string> vecKeys{""};
  for (std::uint32_t k = 0; strFault.empty() && k < file->count(); ++k) {
    korvel_index_fields fields{};
    const int iResult = korvel_index_record(pIndex, k, &fields, &error);
    strFault = sameOutcome("record", iResult, error, [&] {
      const korvel::IndexRecord rec = file->record(k);
      if (vecKeys.size() < 6) {
        vecKeys.emplace_back(rec.istrKeyword);
        vecKeys.emplace_back(rec.istrKeyword.substr(0, 1));
      }
      return sameFields(fields, rec);
    });
  }
  for (const std::string& strKey : vecKeys) {
    for (const bool fPrefix : {false, true}) {
      korvel_index_range range{};
      const int iResult = fPrefix ? korvel_index_find_prefix(pIndex, strKey.data(), strKey.size(), &range, &error)
                                  : korvel_index_find(pIndex, strKey.data(), strKey.size(), &range, &error);
      if (strFault.empty()) {
        strFault = sameOutcome("lookup", iResult, error, [&] {
          const korvel::RecordRange expected = fPrefix ? file->findPrefix(strKey) : file->find(strKey);
          return range.first == expected.ulFirst && range.end == expected.ulEnd;
        });
      }
      // The same lookup giving its first records' fields: each read as
      // record() reads it, the first damaged one the failure.
      std::array<korvel_index_fields, 2> aFields{};
      const int iWithFields =
          fPrefix ? korvel_index_find_prefix_records(pIndex, strKey.data(), strKey.size(), &range, aFields.data(),
                                                     aFields.size(), &error)
                  : korvel_index_find_records(pIndex, strKey.data(), strKey.size(), &range, aFields.data(),
                                              aFields.size(), &error);
      if (strFault.empty()) {
        strFault = sameOutcome("lookup with fields", iWithFields, error, [&] {
          const korvel::RecordRange expected = fPrefix ? file->findPrefix(strKey) : file->find(strKey);
          bool fSame = range.first == expected.ulFirst && range.end == expected.ulEnd;
          for (std::uint32_t k = 0; k < aFields.size() && expected.ulFirst + k < expected.ulEnd; ++k) {
            fSame = sameFields(aFields[k], file->record(expected.ulFirst + k)) && fSame;
          }
          return fSame;
        });
      }
    }
  }
  return strFault;
}

}  // namespace

std::string checkReader(std::string_view data) {
  // The fuzzer's buffer is exact already, a replayed seed's string is not.
  const std::unique_ptr<char[]> pBytes = std::make_unique<char[]>(data.size());
  data.copy(pBytes.get(), data.size());
  const std::string_view ndx(pBytes.get(), data.size());
  const ScannedIndex scan = scanIndex(ndx);
  if (std::string strFault = checkCInterface(ndx); !strFault.empty()) {
    return strFault;
  }

  std::optional<korvel::KorvelIndexFile> file;
  try {
    file.emplace(korvel::KorvelIndexFile::fromBytes(ndx));
    file->validate();
  } catch (const korvel::IndexError& error) {
    const std::string strRefusal = " (\"" + printable(error.what()) + "\")";
    if (scan.strFault.empty()) {
      return "refused an index file of " + std::to_string(scan.vecRecords.size()) + " records" + strRefusal;
    }
    const std::string strPlace = placeFault(error, ndx);
    if (!strPlace.empty()) {
      return strPlace + strRefusal;
    }
    // Opened but damaged: every access stays inside the bytes and either
    // fails, naming a place, or gives what it promises.
    return file ? checkDamagedAccess(*file, ndx) : "";
  }
  if (!scan.strFault.empty()) {
    return "accepted bytes that are no index file: " + scan.strFault;
  }
  if (file->count() != scan.vecRecords.size()) {
    return "count() is " + std::to_string(file->count()) + " for " + std::to_string(scan.vecRecords.size()) +
           " records";
  }
  for (std::uint32_t k = 0; k < file->count(); ++k) {
    const std::string_view istrRecord = scan.vecRecords[k];
    const korvel::IndexRecord rec = file->record(k);
    const std::string strFields = record(rec.istrKeyword, rec.istrBook, rec.istrIndex1, rec.istrIndex2, rec.istrIndex3);
    if (strFields != istrRecord || file->recordBytes(k) != istrRecord ||
        file->recordBytes(k).data() != istrRecord.data() || file->keyword(k) != keywordOf(istrRecord)) {
      return "record " + std::to_string(k) + " reads as \"" + printable(strFields) + "\", not \"" +
             printable(istrRecord) + "\"";
    }
  }
  try {
    file->record(file->count());
    return "record(count()) gave a record";
  } catch (const std::out_of_range&) {
  }
  for (const std::string& strKey : lookupKeys(scan.vecRecords)) {
    for (const bool fPrefix : {false, true}) {
      const korvel::RecordRange range = fPrefix ? file->findPrefix(strKey) : file->find(strKey);
      const korvel::RecordRange expected = scannedRange(scan.vecRecords, strKey, fPrefix);
      if (range.ulFirst != expected.ulFirst || range.ulEnd != expected.ulEnd) {
        return std::string(fPrefix ? "findPrefix" : "find") + "(\"" + printable(strKey) + "\") gives " +
               rangeText(range) + ", not " + rangeText(expected);
      }
    }
  }
  return "";
}
