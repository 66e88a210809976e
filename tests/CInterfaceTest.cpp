// The C interface: the same answers as the C++ reader, every failure as a
// result with its message and place, and no exception across it.

#include "korvel_index.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvelIndexFile.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"

namespace {

// Four records in keyword order, with "mid" twice so that a lookup can give more than one. The
// offset table takes 24 bytes: the count, four offsets and the end offset, four bytes each. Record
// 0 thus starts at byte 24 and record 1 at byte 43. The tests below rely on these numbers, so a
// changed record here changes their expected ranges and bytes.
const std::string kWorked =
    indexFile({record("alpha", "booka", "a1", "a2"), record("mid", "bookm"), record("mid", "bookn"),
               record("zeta", "bookz", "z1")});

// A field is a pointer and a length into the index bytes, so the view is built from both and does
// not look for a terminating NUL. It is valid only as long as those bytes are.
std::string_view viewOf(korvel_index_field field) { return {field.data, field.size}; }

// Closes the handle at the end of a test.
struct Handle {
  // Starts as null, so a test that stops before or at a failed open still ends with a valid close:
  // korvel_index_close takes null.
  korvel_index* pIndex = nullptr;
  ~Handle() { korvel_index_close(pIndex); }
};

// The error a C++ call throws, as the C interface should report it.
void expectSameError(const korvel_index_error& error, int iCode, const korvel::IndexError& expected) {
  // The C struct has no optional, so a C++ error without a record must arrive as has_record 0
  // together with record 0. Comparing both keeps a stale record number from passing unnoticed.
  EXPECT_EQ(error.code, iCode);
  EXPECT_STREQ(error.message, expected.what());
  EXPECT_EQ(error.byte, expected.offset());
  EXPECT_EQ(error.has_record != 0, expected.record().has_value());
  EXPECT_EQ(error.record, expected.record().value_or(0));
}

// Walks the plain path of the interface: open, count, whole check, read by number, look up by
// keyword. The calls alternate between passing an error struct and passing null for it, since the
// struct is optional.
TEST(CInterface, ReadsRecordsAndLooksUpKeywords) {
  Handle handle;
  korvel_index_error error{};
  ASSERT_EQ(korvel_index_open_bytes(kWorked.data(), kWorked.size(), &handle.pIndex, &error), KORVEL_INDEX_OK);
  // A success must fill the error struct as well, with the OK code and an empty message.
  EXPECT_EQ(error.code, KORVEL_INDEX_OK);
  EXPECT_STREQ(error.message, "");
  ASSERT_EQ(korvel_index_count(handle.pIndex), 4U);
  EXPECT_EQ(korvel_index_validate(handle.pIndex, &error), KORVEL_INDEX_OK);

  korvel_index_fields fields{};
  ASSERT_EQ(korvel_index_record(handle.pIndex, 0, &fields, nullptr), KORVEL_INDEX_OK);
  EXPECT_EQ(std::vector<std::string_view>({viewOf(fields.keyword), viewOf(fields.book), viewOf(fields.index1),
                                           viewOf(fields.index2), viewOf(fields.index3)}),
            (std::vector<std::string_view>{"alpha", "booka", "a1", "a2", ""}));
  // Record 0 begins right after the 24 bytes of the offset table, and its keyword is its first
  // field. The equal address shows that the field is a view and not a copy.
  EXPECT_EQ(fields.keyword.data, kWorked.data() + 24) << "fields point into the bytes";

  // Ranges are half open, from ulFirst up to but not including ulEnd. A keyword that is not found
  // gives an empty range at the place where it would stand: "mi" gives 1 to 1, before the first
  // "mid", and "zz" gives 4 to 4, past the last record. The empty prefix matches the whole index,
  // 0 to 4.
  const struct {
    std::string strKey;
    bool fPrefix;
    std::uint32_t ulFirst;
    std::uint32_t ulEnd;
  } aLookups[] = {
      {"mid", false, 1, 3}, {"mi", false, 1, 1}, {"mi", true, 1, 3}, {"", true, 0, 4}, {"zz", false, 4, 4},
  };
  for (const auto& lookup : aLookups) {
    SCOPED_TRACE(lookup.strKey);
    // 99 is no possible bound for four records, so a call that reports success without setting the
    // range is caught.
    korvel_index_range range{99, 99};
    const int iResult = lookup.fPrefix
                            ? korvel_index_find_prefix(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(),
                                                       &range, &error)
                            : korvel_index_find(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(), &range,
                                                &error);
    EXPECT_EQ(iResult, KORVEL_INDEX_OK);
    EXPECT_EQ(range.first, lookup.ulFirst);
    EXPECT_EQ(range.end, lookup.ulEnd);
  }
  // Keywords are bytes with a length, not NUL-terminated strings.
  korvel_index_range range{};
  // Only the first three bytes count, so this looks up "mid" and finds records 1 and 2.
  EXPECT_EQ(korvel_index_find(handle.pIndex, "midnight", 3, &range, nullptr), KORVEL_INDEX_OK);
  EXPECT_EQ(range.end - range.first, 2U);
  ASSERT_EQ(korvel_index_record(handle.pIndex, 2, &fields, nullptr), KORVEL_INDEX_OK);
  EXPECT_EQ(viewOf(fields.book), "bookn");

  // Record numbers run from 0 to 3, so 4 is the first one refused. It has a result code of its
  // own, apart from damage in the file.
  EXPECT_EQ(korvel_index_record(handle.pIndex, 4, &fields, &error), KORVEL_INDEX_NO_RECORD);
  EXPECT_STREQ(error.message, "record 4 of 4");
}

// One call gives what korvel_index_find and korvel_index_record give, for
// as many records as there is room for, and leaves the rest of the room.
TEST(CInterface, FindsRecordsWithTheirFields) {
  // Record 2, the second of "mid", has a tab in its book.
  const std::string strDamaged = [] {
    std::string strBytes = kWorked;
    // Overwriting one byte keeps the length and the offsets as they were, so the index still opens
    // and the damage shows only when record 2 is read.
    strBytes[strBytes.find("bookn") + 1] = '\t';
    return strBytes;
  }();
  for (const std::string* pBytes : {&kWorked, &strDamaged}) {
    Handle handle;
    ASSERT_EQ(korvel_index_open_bytes(pBytes->data(), pBytes->size(), &handle.pIndex, nullptr), KORVEL_INDEX_OK);
    const struct {
      std::string strKey;
      bool fPrefix;
    } aLookups[] = {{"mid", false}, {"alpha", false}, {"mi", false}, {"mi", true}, {"", true}, {"zz", true}};
    for (const auto& lookup : aLookups) {
      // The capacities cover no room, less room than "mid" needs, exactly enough for it, and more
      // than the four records of the whole index.
      for (const std::size_t zCapacity : {0U, 1U, 2U, 5U}) {
        SCOPED_TRACE(lookup.strKey + (lookup.fPrefix ? " prefix, room " : ", room ") + std::to_string(zCapacity) +
                     (pBytes == &strDamaged ? ", damaged" : ""));
        korvel_index_range expected{};
        korvel_index_error expectedError{};
        ASSERT_EQ(lookup.fPrefix ? korvel_index_find_prefix(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(),
                                                            &expected, nullptr)
                                 : korvel_index_find(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(),
                                                     &expected, nullptr),
                  KORVEL_INDEX_OK);
        // The expected answer is built from single calls: find the range, then read records until
        // the room is full or a read fails. With the damaged bytes and "mid", room 1 succeeds
        // because record 2 is never read, while room 2 gives record 1 and then fails.
        std::vector<korvel_index_fields> vecExpected;
        int iExpected = KORVEL_INDEX_OK;
        for (std::uint32_t k = expected.first; k < expected.end && vecExpected.size() < zCapacity; ++k) {
          korvel_index_fields fields{};
          iExpected = korvel_index_record(handle.pIndex, k, &fields, &expectedError);
          if (iExpected != KORVEL_INDEX_OK) {
            break;
          }
          vecExpected.push_back(fields);
        }

        const korvel_index_fields unset{{"unset", 5}, {}, {}, {}, {}};
        // One slot more than the capacity passed to the call, so that a write past the room
        // changes a marked slot instead of foreign memory.
        std::vector<korvel_index_fields> vecFields(zCapacity + 1, unset);
        korvel_index_range range{99, 99};
        korvel_index_error error{};
        const int iResult =
            lookup.fPrefix ? korvel_index_find_prefix_records(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(),
                                                              &range, vecFields.data(), zCapacity, &error)
                           : korvel_index_find_records(handle.pIndex, lookup.strKey.data(), lookup.strKey.size(),
                                                       &range, vecFields.data(), zCapacity, &error);
        ASSERT_EQ(iResult, iExpected);
        EXPECT_EQ(error.code, iExpected);
        EXPECT_STREQ(error.message, iExpected == KORVEL_INDEX_OK ? "" : expectedError.message);
        EXPECT_EQ(error.record, expectedError.record);
        EXPECT_EQ(error.byte, expectedError.byte);
        // The range is the full one even when the room is too small or a record fails, so a caller
        // can learn from it how many records there are.
        EXPECT_EQ(range.first, expected.first);
        EXPECT_EQ(range.end, expected.end);
        for (std::size_t i = 0; i < vecExpected.size(); ++i) {
          // Addresses and sizes are compared, not texts: both ways must give views of the same
          // place in the index bytes. Equal texts would not tell the two "mid" keywords apart.
          for (const auto member : {&korvel_index_fields::keyword, &korvel_index_fields::book,
                                    &korvel_index_fields::index1, &korvel_index_fields::index2,
                                    &korvel_index_fields::index3}) {
            EXPECT_EQ((vecFields[i].*member).data, (vecExpected[i].*member).data) << "record " << i;
            EXPECT_EQ((vecFields[i].*member).size, (vecExpected[i].*member).size) << "record " << i;
          }
        }
        // Past the records given, after a failure too, the room is untouched.
        const std::size_t zGiven = vecExpected.size() + (iExpected == KORVEL_INDEX_OK ? 0 : 1);
        for (std::size_t i = zGiven; i < vecFields.size(); ++i) {
          EXPECT_EQ(viewOf(vecFields[i].keyword), "unset") << "slot " << i;
        }
      }
    }
  }
}

// The headers, the library and the C++ header give the project's version.
TEST(CInterface, GivesTheProjectsVersion) {
  const std::string strVersion = std::to_string(KORVEL_INDEX_VERSION_MAJOR) + "." +
                                 std::to_string(KORVEL_INDEX_VERSION_MINOR) + "." +
                                 std::to_string(KORVEL_INDEX_VERSION_PATCH);
  EXPECT_EQ(strVersion, KORVEL_VERSION);
  EXPECT_STREQ(KORVEL_INDEX_VERSION_STRING, KORVEL_VERSION);
  // The function answers from the library and the macro from the header this test was compiled
  // with, so a header and a library of different versions do not match here.
  EXPECT_EQ(korvel_index_version(), KORVEL_INDEX_VERSION);
  // The number keeps three decimal digits each for minor and patch: version 1.2.3 would be
  // 1002003.
  EXPECT_EQ(korvel_index_version(),
            korvel::kVersionMajor * 1000000L + korvel::kVersionMinor * 1000L + korvel::kVersionPatch);
}

// Refused on opening, found by the whole check, or met by a read: the same
// message, record and byte as the C++ reader's.
TEST(CInterface, ReportsDamageAsTheReaderDoes) {
  // Thirty bytes hold the whole offset table but only the first six bytes of the records, so the
  // index is refused on opening.
  const std::string strShort = kWorked.substr(0, 30);
  // A failed open sets the handle to null, whatever it held.
  int iNotAnIndex = 0;
  // A bare pointer and not a Handle: should the open leave the value as it is, a Handle would pass
  // the address of an int to korvel_index_close.
  korvel_index* pIndex = reinterpret_cast<korvel_index*>(&iNotAnIndex);
  korvel_index_error error{};
  EXPECT_EQ(korvel_index_open_bytes(strShort.data(), strShort.size(), &pIndex, &error), KORVEL_INDEX_INVALID);
  EXPECT_EQ(pIndex, nullptr);
  try {
    korvel::KorvelIndexFile::fromBytes(strShort);
    // Without this line a reader that throws nothing would skip the comparison in the handler, and
    // the test would pass.
    ADD_FAILURE() << "opened";
  } catch (const korvel::IndexError& expected) {
    expectSameError(error, KORVEL_INDEX_INVALID, expected);
  }

  // Record 1's keyword holds a tab.
  std::string strDamaged = kWorked;
  // The first "mid" is the keyword of record 1, so the tab lands on byte 43, the first byte of
  // that record. The length stays the same and the open below succeeds.
  strDamaged[strDamaged.find("mid")] = '\t';
  const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::fromBytes(strDamaged);
  Handle handle;
  ASSERT_EQ(korvel_index_open_bytes(strDamaged.data(), strDamaged.size(), &handle.pIndex, &error), KORVEL_INDEX_OK);
  korvel_index_fields fields{};
  EXPECT_EQ(korvel_index_record(handle.pIndex, 1, &fields, &error), KORVEL_INDEX_INVALID);
  EXPECT_EQ(error.record, 1U);
  try {
    file.record(1);
    ADD_FAILURE() << "read";
  } catch (const korvel::IndexError& expected) {
    expectSameError(error, KORVEL_INDEX_INVALID, expected);
  }
  // The whole check finds the same damage without being given a record number. Only the 19
  // characters that name the place are compared, not the reason after them.
  EXPECT_EQ(korvel_index_validate(handle.pIndex, &error), KORVEL_INDEX_INVALID);
  EXPECT_EQ(std::string(error.message).substr(0, 19), "record 1, byte 43: ");
  // After a failure a success clears the error.
  EXPECT_EQ(korvel_index_record(handle.pIndex, 0, &fields, &error), KORVEL_INDEX_OK);
  EXPECT_EQ(error.code, KORVEL_INDEX_OK);
  EXPECT_STREQ(error.message, "");
}

TEST(CInterface, OpensOnlyRegularFiles) {
  TempDir dir;
  writeFile(dir.file("kz.ndx"), kWorked);
  // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer,
  // so the interface has to refuse it without hanging the test.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  {
    Handle handle;
    ASSERT_EQ(korvel_index_open(dir.file("kz.ndx").c_str(), &handle.pIndex, nullptr), KORVEL_INDEX_OK);
    EXPECT_EQ(korvel_index_count(handle.pIndex), 4U);
  }
  const struct {
    std::string strPath;
    std::string strMessage;
  } aCases[] = {
      {dir.file("missing.ndx"), "cannot open: No such file or directory"},
      {dir.path().string(), "is a directory"},
      {dir.file("fifo"), "is not a regular file"},
  };
  for (const auto& unreadable : aCases) {
    SCOPED_TRACE(unreadable.strPath);
    korvel_index* pIndex = nullptr;
    korvel_index_error error{};
    EXPECT_EQ(korvel_index_open(unreadable.strPath.c_str(), &pIndex, &error), KORVEL_INDEX_UNREADABLE);
    EXPECT_EQ(pIndex, nullptr);
    EXPECT_EQ(error.code, KORVEL_INDEX_UNREADABLE);
    // The message gives the cause without the path, which the caller already has.
    EXPECT_EQ(error.message, unreadable.strMessage);
    EXPECT_EQ(error.has_record, 0);
  }
}

// A null where a pointer is needed gives KORVEL_INDEX_BAD_ARGUMENT from each function that returns
// a result. The calls after the list show where null is allowed: together with a length or a room
// of zero.
TEST(CInterface, NullArgumentsAreFailuresNotCrashes) {
  Handle handle;
  ASSERT_EQ(korvel_index_open_bytes(kWorked.data(), kWorked.size(), &handle.pIndex, nullptr), KORVEL_INDEX_OK);
  korvel_index* pIndex = nullptr;
  korvel_index_range range{};
  korvel_index_fields fields{};
  korvel_index_error error{};
  korvel_index_hit* pHits = nullptr;
  std::size_t zCount = 0;
  char aText[4];
  // The initializers of a braced list run from left to right, so after the list error holds what
  // the last call reported. The argument check also comes before the work: opening "kz.ndx"
  // without a place for the handle is a bad argument, whether or not the file exists.
  const int aResults[] = {
      korvel_index_open(nullptr, &pIndex, &error),
      korvel_index_open("kz.ndx", nullptr, &error),
      korvel_index_open_bytes(nullptr, 8, &pIndex, &error),
      korvel_index_validate(nullptr, &error),
      korvel_index_find(nullptr, "a", 1, &range, &error),
      korvel_index_find(handle.pIndex, nullptr, 1, &range, &error),
      korvel_index_find_prefix(handle.pIndex, "a", 1, nullptr, &error),
      korvel_index_find_records(handle.pIndex, "a", 1, &range, nullptr, 1, &error),
      korvel_index_find_prefix_records(nullptr, "a", 1, &range, &fields, 1, &error),
      korvel_index_record(nullptr, 0, &fields, &error),
      korvel_index_record(handle.pIndex, 0, nullptr, nullptr),
      korvel_index_search(handle.pIndex, "a", 1, 20, nullptr, &zCount, &error),
      korvel_index_search(nullptr, "a", 1, 20, &pHits, &zCount, &error),
      korvel_index_cp850_from_utf8("a", 1, nullptr, 1, &zCount, &error),
      korvel_index_utf8_from_cp850("a", 1, aText, sizeof aText, nullptr, &error),
  };
  for (const int iResult : aResults) {
    EXPECT_EQ(iResult, KORVEL_INDEX_BAD_ARGUMENT);
  }
  EXPECT_EQ(error.code, KORVEL_INDEX_BAD_ARGUMENT);
  EXPECT_STRNE(error.message, "");
  // The count has no result code to report a null handle with, so it answers 0, the same as for an
  // index without records.
  EXPECT_EQ(korvel_index_count(nullptr), 0U);
  korvel_index_close(nullptr);
  // No bytes at all are a file too short to be an index, not a bad argument.
  EXPECT_EQ(korvel_index_open_bytes(nullptr, 0, &pIndex, &error), KORVEL_INDEX_INVALID);
  // A null key of length 0 is the empty prefix and matches the four records.
  EXPECT_EQ(korvel_index_find_prefix(handle.pIndex, nullptr, 0, &range, &error), KORVEL_INDEX_OK);
  EXPECT_EQ(range.end, 4U);
  // With room for no records the array may be null; the call then only gives the range, here 1 to
  // 3.
  EXPECT_EQ(korvel_index_find_records(handle.pIndex, "mid", 3, &range, nullptr, 0, &error), KORVEL_INDEX_OK);
  EXPECT_EQ(range.end, 3U);
}

// Search answers as the C++ reader does, hit for hit, keyword views into
// the same bytes.
TEST(CInterface, SearchesAsTheReaderDoes) {
  // The keywords are in code page 850, where 82 is e acute, 94 is o umlaut and E1 is sharp s, and
  // they stand in unsigned byte order. The literal with E1 is split because the following "e"
  // would otherwise be read as another hex digit. The repeated keyword gives the range comparison
  // a case with two records.
  const std::string strBytes =
      indexFile({record("Bezier"), record("B\x82zier"), record("L\x94schen", "b1"), record("L\x94schen", "b2"),
                 record("L\x94schenAlle"), record("Stra\xE1" "e"), record("grep"), record("repertoire")});
  Handle handle;
  ASSERT_EQ(korvel_index_open_bytes(strBytes.data(), strBytes.size(), &handle.pIndex, nullptr), KORVEL_INDEX_OK);
  const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::fromBytes(strBytes);
  for (const std::string_view istrQuery : {"loschen", "LOESCHEN", "strasse", "grep", "alle", "bezier", "zzzzqq", ""}) {
    for (const std::uint32_t ulLimit : {0U, 1U, 20U}) {
      korvel_index_hit* pHits = nullptr;
      std::size_t zCount = 99;
      korvel_index_error error{};
      ASSERT_EQ(korvel_index_search(handle.pIndex, istrQuery.data(), istrQuery.size(), ulLimit, &pHits, &zCount, &error),
                KORVEL_INDEX_OK);
      const std::vector<korvel::SearchHit> vecExpected = file.search(istrQuery, ulLimit);
      ASSERT_EQ(zCount, vecExpected.size()) << istrQuery;
      // No hits are given as a null pointer, not as an empty array, so a caller can test either
      // the pointer or the count.
      EXPECT_EQ(pHits == nullptr, zCount == 0);
      for (std::size_t i = 0; i < zCount; ++i) {
        EXPECT_EQ(viewOf(pHits[i].keyword), vecExpected[i].istrKeyword);
        // The two readers need not hold the bytes at the same address, so the places are compared
        // as offsets from the start of each one's bytes.
        EXPECT_EQ(pHits[i].keyword.data - strBytes.data(), vecExpected[i].istrKeyword.data() - file.bytes().data());
        EXPECT_EQ(pHits[i].records.first, vecExpected[i].range.ulFirst);
        EXPECT_EQ(pHits[i].records.end, vecExpected[i].range.ulEnd);
        EXPECT_EQ(pHits[i].tier, vecExpected[i].uTier);
        EXPECT_EQ(pHits[i].edits, vecExpected[i].uEdits);
      }
      // The hit array belongs to the caller and goes back through the library's own function. The
      // loop also passes the null of an empty answer.
      korvel_index_free_hits(pHits);
    }
  }
}

TEST(CInterface, ConvertsBetweenUtf8AndCodePage850) {
  char aText[32];
  std::size_t zWritten = 0;
  korvel_index_error error{};
  const std::string_view istrUtf8 = "L\xC3\xB6schen \xE2\x96\x91";
  // The input size is room enough for the output: each character takes one byte in code page 850
  // and at least one in UTF-8. Here 12 bytes become 9.
  ASSERT_EQ(korvel_index_cp850_from_utf8(istrUtf8.data(), istrUtf8.size(), aText, istrUtf8.size(), &zWritten, &error),
            KORVEL_INDEX_OK);
  EXPECT_EQ(std::string_view(aText, zWritten), "L\x94schen \xB0");
  char aBack[32];
  std::size_t zBack = 0;
  // A code page 850 character needs at most three bytes in UTF-8, as the shade character here
  // does, so three times the input size suffices: 27 bytes of the 32 in aBack.
  ASSERT_EQ(korvel_index_utf8_from_cp850(aText, zWritten, aBack, 3 * zWritten, &zBack, &error), KORVEL_INDEX_OK);
  EXPECT_EQ(std::string_view(aBack, zBack), istrUtf8);

  const struct {
    std::string_view istrUtf8;
    std::uint64_t ullByte;
    const char* pszMessage;
  } aRefused[] = {
      {"Preis 5 \xE2\x82\xAC", 8, "character U+20AC is not in code page 850"},
      {"ab\xC3", 2, "not UTF-8 at byte 2"},
      {"\xEF\xBF\xBD", 0, "character U+FFFD is not in code page 850"},
  };
  // The byte reported is where the refused character starts: "Preis 5 " fills bytes 0 to 7, so the
  // euro sign is at 8. A sequence cut short is told apart from well-formed UTF-8 whose character
  // the code page lacks, such as U+FFFD.
  for (const auto& refused : aRefused) {
    EXPECT_EQ(korvel_index_cp850_from_utf8(refused.istrUtf8.data(), refused.istrUtf8.size(), aText, sizeof aText,
                                           &zWritten, &error),
              KORVEL_INDEX_NO_CHARACTER);
    EXPECT_EQ(error.byte, refused.ullByte);
    EXPECT_STREQ(error.message, refused.pszMessage);
    // The count still held 9 from the conversion above, so a failure must set it to 0 itself.
    EXPECT_EQ(zWritten, 0U);
  }
  // The o umlaut takes two bytes in UTF-8 and there is room for one. The call fails rather than
  // giving half a character.
  EXPECT_EQ(korvel_index_utf8_from_cp850("\x94", 1, aBack, 1, &zBack, &error), KORVEL_INDEX_BAD_ARGUMENT);
}

}  // namespace
