// The C interface over KorvelIndexFile: every exception becomes a result.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "CodePage850.hpp"
#include "KorvelIndexFile.hpp"
#include "korvel_index.h"

// Wraps an index in a heap-allocated handle for C callers and turns the outcome of their calls
// into result codes. Entry points with an error parameter check their pointers first, then do the
// work inside guarded, which maps what is thrown to a code; fail writes success and failure alike
// into the caller's optional error struct. The opens, the lookups and the text conversions each
// share a helper. A handle from an open goes back through korvel_index_close, and a hit array
// through korvel_index_free_hits.
struct korvel_index {
  korvel::KorvelIndexFile file;
};

namespace {

// Returns iCode, so a caller can report and leave in one statement. Success passes through here
// too: KORVEL_INDEX_OK with an empty message overwrites whatever an earlier call left in the
// struct.
int fail(korvel_index_error* pError, int iCode, const char* pszMessage, std::uint64_t ullByte = 0,
         std::optional<std::uint32_t> optRecord = std::nullopt) {
  if (pError != nullptr) {
    pError->code = iCode;
    // record holds 0 both for record 0 and for no record at all, so has_record must be read first.
    pError->has_record = optRecord ? 1 : 0;
    pError->record = optRecord.value_or(0);
    pError->byte = ullByte;
    // The "%s" keeps a percent sign in the message from being read as a format; a message longer
    // than the array is cut and still terminated.
    std::snprintf(pError->message, sizeof pError->message, "%s", pszMessage);
  }
  return iCode;
}

// Runs action and gives its result: the one it returns, or else
// KORVEL_INDEX_OK; or the failure it threw.
template <class Action>
int guarded(korvel_index_error* pError, Action action) {
  try {
    // An action returning void gets its KORVEL_INDEX_OK written here. One returning a code must
    // have filled pError itself, by ending in fail or handOver. The branch has to be constexpr, as
    // a void result could not be returned as an int.
    if constexpr (std::is_void_v<decltype(action())>) {
      action();
      return fail(pError, KORVEL_INDEX_OK, "");
    } else {
      return action();
    }
  } catch (const korvel::IndexError& error) {
    // Every kind other than unreadable counts as invalid.
    const int iCode =
        error.kind() == korvel::IndexError::Kind::unreadable ? KORVEL_INDEX_UNREADABLE : KORVEL_INDEX_INVALID;
    return fail(pError, iCode, error.what(), error.offset(), error.record());
  } catch (const std::out_of_range& error) {
    // Catches any std::out_of_range from the action, so an action must not let an unrelated one
    // escape.
    return fail(pError, KORVEL_INDEX_NO_RECORD, error.what());
  } catch (const std::bad_alloc&) {
    // A literal message, so that reporting the failure needs no further allocation.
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
// Stops the build if the struct gains a member without kFields following, or has padding;
// kFieldMembers would then no longer cover it.
static_assert(sizeof(korvel_index_fields) == korvel::format::kFields * sizeof(korvel_index_field));

// Sets the fields of record ulRecord, checked as every read of a record is.
void fillFields(const korvel::KorvelIndexFile& file, std::uint32_t ulRecord, korvel_index_fields* pFields) {
  // Read in full before pFields is touched: if this throws, the caller's fields keep their old
  // values.
  const korvel::format::RecordFields aFields = file.record(ulRecord).fields();
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    // Hands over pointer and length without copying the text; readers must go by the length, as no
    // terminator is added.
    pFields->*kFieldMembers[i] = {aFields[i].data(), aFields[i].size()};
  }
}

// Finds the range and fills the fields of its first zCapacity records; a
// damaged one fails as korvel_index_record fails for it, the range set.
int find(const korvel_index* pIndex, const char* pKey, std::size_t zLength, korvel_index_range* pRange,
         korvel_index_fields* pFields, std::size_t zCapacity, korvel_index_error* pError, bool fPrefix) {
  // A null key is accepted with length 0 and then stands for the empty key.
  if (pIndex == nullptr || pRange == nullptr || (pKey == nullptr && zLength > 0)) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index, range or key");
  }
  if (pFields == nullptr && zCapacity > 0) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null fields");
  }
  return guarded(pError, [&] {
    const std::string_view istrKey(pKey == nullptr ? "" : pKey, zLength);
    const korvel::RecordRange range = fPrefix ? pIndex->file.findPrefix(istrKey) : pIndex->file.find(istrKey);
    *pRange = {range.ulFirst, range.ulEnd};
    // ulEnd is exclusive. A range from 10 to 14 with a capacity of 3 fills records 10, 11 and 12,
    // while pRange still reports all four.
    const std::size_t zFilled = std::min<std::size_t>(zCapacity, range.ulEnd - range.ulFirst);
    for (std::size_t i = 0; i < zFilled; ++i) {
      fillFields(pIndex->file, range.ulFirst + static_cast<std::uint32_t>(i), pFields + i);
    }
  });
}

int openFile(const char* pszPath, korvel::KorvelIndexFile::Opening eOpening, korvel_index** ppIndex,
             korvel_index_error* pError) {
  if (pszPath == nullptr || ppIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null path or index");
  }
  *ppIndex = nullptr;
  // The pointer is assigned only once the handle is complete, so after a failed open the caller
  // holds null.
  return guarded(pError, [&] { *ppIndex = new korvel_index{korvel::KorvelIndexFile::openFile(pszPath, eOpening)}; });
}

// Copies converted text into the caller's room.
int handOver(const std::string& istrText, char* pOut, std::size_t zSize, std::size_t* pzWritten,
             korvel_index_error* pError) {
  // Checked before copying, so nothing is cut: 5 bytes into room for 4 fail with the buffer
  // untouched and the count at the 0 its callers set. An exact fit passes, as no terminator is
  // written.
  if (istrText.size() > zSize) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "too little room for the converted text");
  }
  istrText.copy(pOut, istrText.size());
  *pzWritten = istrText.size();
  return fail(pError, KORVEL_INDEX_OK, "");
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

int korvel_index_open_bytes(const void* pBytes, size_t zSize, korvel_index** ppIndex, korvel_index_error* pError) {
  if ((pBytes == nullptr && zSize > 0) || ppIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null bytes or index");
  }
  *ppIndex = nullptr;
  return guarded(pError, [&] {
    const std::string_view istrBytes(pBytes == nullptr ? "" : static_cast<const char*>(pBytes), zSize);
    *ppIndex = new korvel_index{korvel::KorvelIndexFile::fromBytes(istrBytes)};
  });
}

// Null is allowed, as delete ignores it.
void korvel_index_close(korvel_index* pIndex) { delete pIndex; }

int korvel_index_validate(const korvel_index* pIndex, korvel_index_error* pError) {
  if (pIndex == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index");
  }
  return guarded(pError, [&] { pIndex->file.validate(); });
}

// With no error parameter, a null index looks the same as one without records.
uint32_t korvel_index_count(const korvel_index* pIndex) { return pIndex == nullptr ? 0 : pIndex->file.count(); }

int korvel_index_find(const korvel_index* pIndex, const char* pKeyword, size_t zLength, korvel_index_range* pRange,
                      korvel_index_error* pError) {
  return find(pIndex, pKeyword, zLength, pRange, nullptr, 0, pError, false);
}

int korvel_index_find_prefix(const korvel_index* pIndex, const char* pPrefix, size_t zLength,
                             korvel_index_range* pRange, korvel_index_error* pError) {
  return find(pIndex, pPrefix, zLength, pRange, nullptr, 0, pError, true);
}

int korvel_index_find_records(const korvel_index* pIndex, const char* pKeyword, size_t zLength,
                              korvel_index_range* pRange, korvel_index_fields* pFields, size_t zCapacity,
                              korvel_index_error* pError) {
  return find(pIndex, pKeyword, zLength, pRange, pFields, zCapacity, pError, false);
}

int korvel_index_find_prefix_records(const korvel_index* pIndex, const char* pPrefix, size_t zLength,
                                     korvel_index_range* pRange, korvel_index_fields* pFields, size_t zCapacity,
                                     korvel_index_error* pError) {
  return find(pIndex, pPrefix, zLength, pRange, pFields, zCapacity, pError, true);
}

int korvel_index_record(const korvel_index* pIndex, uint32_t ulRecord, korvel_index_fields* pFields,
                        korvel_index_error* pError) {
  if (pIndex == nullptr || pFields == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index or fields");
  }
  return guarded(pError, [&] { fillFields(pIndex->file, ulRecord, pFields); });
}

int korvel_index_search(const korvel_index* pIndex, const char* pQuery, size_t zLength, uint32_t ulLimit,
                        korvel_index_hit** ppHits, size_t* pzCount, korvel_index_error* pError) {
  if (pIndex == nullptr || ppHits == nullptr || pzCount == nullptr || (pQuery == nullptr && zLength > 0)) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null index, query, hits or count");
  }
  *ppHits = nullptr;
  *pzCount = 0;
  return guarded(pError, [&] {
    const std::vector<korvel::SearchHit> vecHits =
        pIndex->file.search(std::string_view(pQuery == nullptr ? "" : pQuery, zLength), ulLimit);
    // No hits is a success with null and 0. Leaving here also avoids malloc(0), which may return
    // null and would pass for a lack of memory.
    if (vecHits.empty()) {
      return;
    }
    // malloc, so that a C program could free it too; korvel_index_free_hits does.
    auto* pHits = static_cast<korvel_index_hit*>(std::malloc(vecHits.size() * sizeof(korvel_index_hit)));
    // guarded turns this into KORVEL_INDEX_NO_MEMORY.
    if (pHits == nullptr) {
      throw std::bad_alloc();
    }
    for (std::size_t i = 0; i < vecHits.size(); ++i) {
      const korvel::SearchHit& hit = vecHits[i];
      // The values follow the member order of korvel_index_hit. Only the array is allocated here;
      // the keyword text is pointed to, not copied.
      pHits[i] = {{hit.istrKeyword.data(), hit.istrKeyword.size()},
                  {hit.range.ulFirst, hit.range.ulEnd},
                  hit.uTier,
                  hit.uEdits};
    }
    *ppHits = pHits;
    *pzCount = vecHits.size();
  });
}

void korvel_index_free_hits(korvel_index_hit* pHits) { std::free(pHits); }

int korvel_index_cp850_from_utf8(const char* pUtf8, size_t zLength, char* pCp850, size_t zSize, size_t* pzWritten,
                                 korvel_index_error* pError) {
  if ((pUtf8 == nullptr && zLength > 0) || (pCp850 == nullptr && zSize > 0) || pzWritten == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null text or written");
  }
  *pzWritten = 0;
  return guarded(pError, [&] {
    const std::string_view istrUtf8(pUtf8 == nullptr ? "" : pUtf8, zLength);
    std::string istrCp850;
    char32_t chMissing = 0;
    // npos means that the whole text was converted; anything else is the place in the UTF-8 input
    // where it stopped.
    const std::size_t zAt = korvel::cp850::fromUtf8(istrUtf8, istrCp850, &chMissing);
    if (zAt == std::string_view::npos) {
      return handOver(istrCp850, pCp850, zSize, pzWritten, pError);
    }
    // The temporary message lives until fail has copied it. zAt becomes the error's byte, and no
    // partial text reaches the caller.
    return fail(pError, KORVEL_INDEX_NO_CHARACTER, korvel::cp850::whyNotConverted(istrUtf8, zAt, chMissing).c_str(),
                zAt);
  });
}

int korvel_index_utf8_from_cp850(const char* pCp850, size_t zLength, char* pUtf8, size_t zSize, size_t* pzWritten,
                                 korvel_index_error* pError) {
  if ((pCp850 == nullptr && zLength > 0) || (pUtf8 == nullptr && zSize > 0) || pzWritten == nullptr) {
    return fail(pError, KORVEL_INDEX_BAD_ARGUMENT, "null text or written");
  }
  *pzWritten = 0;
  return guarded(pError, [&] {
    // The text can grow: ü is one byte in code page 850 and two in UTF-8, box-drawing characters
    // take three, so room for zLength bytes may not be enough.
    return handOver(korvel::cp850::toUtf8(std::string_view(pCp850 == nullptr ? "" : pCp850, zLength)), pUtf8, zSize,
                    pzWritten, pError);
  });
}

}  // extern "C"
