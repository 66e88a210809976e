// The C interface over KorvelIndexFile: every exception becomes a result.
#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "KorvelIndexFile.hpp"
#include "korvel_index.h"

struct korvel_index {
  korvel::KorvelIndexFile file;
};

namespace {

int fail(korvel_index_error* pError, int iCode, const char* pszMessage, std::uint64_t ullByte = 0,
         std::optional<std::uint32_t> ulRecord = std::nullopt) {
  if (pError != nullptr) {
    pError->code = iCode;
    pError->has_record = ulRecord ? 1 : 0;
    pError->record = ulRecord.value_or(0);
    pError->byte = ullByte;
    std::snprintf(pError->message, sizeof pError->message, "%s", pszMessage);
  }
  return iCode;
}

// Runs action and gives its result, KORVEL_INDEX_OK, or the failure it threw.
template <class Action>
int guarded(korvel_index_error* pError, Action action) {
  try {
    action();
    return fail(pError, KORVEL_INDEX_OK, "");
  } catch (const korvel::IndexError& error) {
    const int iCode =
        error.kind() == korvel::IndexError::Kind::unreadable ? KORVEL_INDEX_UNREADABLE : KORVEL_INDEX_INVALID;
    return fail(pError, iCode, error.what(), error.offset(), error.record());
  } catch (const std::out_of_range& error) {
    return fail(pError, KORVEL_INDEX_NO_RECORD, error.what());
  } catch (const std::bad_alloc&) {
    return fail(pError, KORVEL_INDEX_NO_MEMORY, "out of memory");
  } catch (...) {
    // The rest is std::length_error, from a message too long to allocate.
    return fail(pError, KORVEL_INDEX_NO_MEMORY, "out of memory");
  }
}

// The C struct's members in record order: the one place the record's field
// list meets the names C programs use.
constexpr std::array<korvel_index_field korvel_index_fields::*, korvel::format::kFields> kFieldMembers = {
    &korvel_index_fields::keyword, &korvel_index_fields::book, &korvel_index_fields::index1,
    &korvel_index_fields::index2, &korvel_index_fields::index3};
static_assert(sizeof(korvel_index_fields) == korvel::format::kFields * sizeof(korvel_index_field));

int find(const korvel_index* pIndex, const char* pKey, std::size_t ulLength, korvel_index_range* pRange,
         korvel_index_error* pError, bool fPrefix) {
  if (pIndex == nullptr || pRange == nullptr || (pKey == nullptr && ulLength > 0)) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index, range or key");
  }
  return guarded(pError, [&] {
    const std::string_view istrKey(pKey == nullptr ? "" : pKey, ulLength);
    const korvel::RecordRange range = fPrefix ? pIndex->file.findPrefix(istrKey) : pIndex->file.find(istrKey);
    *pRange = {range.ulFirst, range.ulEnd};
  });
}

int openFile(const char* pszPath, korvel::KorvelIndexFile::Opening eOpening, korvel_index** ppIndex,
             korvel_index_error* pError) {
  if (pszPath == nullptr || ppIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null path or index");
  }
  *ppIndex = nullptr;
  return guarded(pError, [&] { *ppIndex = new korvel_index{korvel::KorvelIndexFile::openFile(pszPath, eOpening)}; });
}

}  // namespace

extern "C" {

long korvel_index_version(void) { return KORVEL_INDEX_VERSION; }

int korvel_index_open(const char* pszPath, korvel_index** ppIndex, korvel_index_error* pError) {
  return openFile(pszPath, korvel::KorvelIndexFile::Opening::map, ppIndex, pError);
}

int korvel_index_open_in_memory(const char* pszPath, korvel_index** ppIndex, korvel_index_error* pError) {
  return openFile(pszPath, korvel::KorvelIndexFile::Opening::read, ppIndex, pError);
}

int korvel_index_open_bytes(const void* pBytes, size_t ulSize, korvel_index** ppIndex, korvel_index_error* pError) {
  if ((pBytes == nullptr && ulSize > 0) || ppIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null bytes or index");
  }
  *ppIndex = nullptr;
  return guarded(pError, [&] {
    const std::string_view istrBytes(pBytes == nullptr ? "" : static_cast<const char*>(pBytes), ulSize);
    *ppIndex = new korvel_index{korvel::KorvelIndexFile::fromBytes(istrBytes)};
  });
}

void korvel_index_close(korvel_index* pIndex) { delete pIndex; }

int korvel_index_validate(const korvel_index* pIndex, korvel_index_error* pError) {
  if (pIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index");
  }
  return guarded(pError, [&] { pIndex->file.validate(); });
}

uint32_t korvel_index_count(const korvel_index* pIndex) { return pIndex == nullptr ? 0 : pIndex->file.count(); }

int korvel_index_find(const korvel_index* pIndex, const char* pKeyword, size_t ulLength, korvel_index_range* pRange,
                      korvel_index_error* pError) {
  return find(pIndex, pKeyword, ulLength, pRange, pError, false);
}

int korvel_index_find_prefix(const korvel_index* pIndex, const char* pPrefix, size_t ulLength,
                             korvel_index_range* pRange, korvel_index_error* pError) {
  return find(pIndex, pPrefix, ulLength, pRange, pError, true);
}

int korvel_index_record(const korvel_index* pIndex, uint32_t ulRecord, korvel_index_fields* pFields,
                        korvel_index_error* pError) {
  if (pIndex == nullptr || pFields == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index or fields");
  }
  return guarded(pError, [&] {
    const korvel::format::RecordFields aFields = pIndex->file.record(ulRecord).fields();
    for (std::size_t i = 0; i < aFields.size(); ++i) {
      pFields->*kFieldMembers[i] = {aFields[i].data(), aFields[i].size()};
    }
  });
}

}  // extern "C"
