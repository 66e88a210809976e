// The reader of kz.ndx: records and lookups of valid files, the exact error
// for each kind of damage, and opening files from disk.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KorvelIndexCommand.hpp"
#include "KorvelIndexFile.hpp"
#include "korvel_index.h"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"

namespace {

using korvel::IndexError;
using korvel::IndexRecord;
using korvel::KorvelIndexFile;
using korvel::RecordRange;

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// sees any read past their end.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view istrBytes)
      : pBytes(std::make_unique<char[]>(istrBytes.size())), ulSize(istrBytes.size()) {
    istrBytes.copy(pBytes.get(), ulSize);
  }
  std::string_view view() const { return {pBytes.get(), ulSize}; }

 private:
  std::unique_ptr<char[]> pBytes;
  std::size_t ulSize;
};

const std::string kEmptyIndex = indexFile({});
const std::string kWorked =
    indexFile({record("alpha", "booka", "a1", "a2"), record("mid", "bookm"), record("zeta", "bookz", "z1")});

std::vector<std::string> fieldsOf(const IndexRecord& rec) {
  return {std::string(rec.istrKeyword), std::string(rec.istrBook), std::string(rec.istrIndex1),
          std::string(rec.istrIndex2), std::string(rec.istrIndex3)};
}

TEST(IndexReader, ReadsRecordsOfTheWorkedFile) {
  ASSERT_EQ(kWorked.size(), 68U);
  const ExactBuffer buffer(kWorked);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
  ASSERT_EQ(file.count(), 3U);
  EXPECT_EQ(fieldsOf(file.record(0)), (std::vector<std::string>{"alpha", "booka", "a1", "a2", ""}));
  EXPECT_EQ(fieldsOf(file.record(1)), (std::vector<std::string>{"mid", "bookm", "", "", ""}));
  EXPECT_EQ(fieldsOf(file.record(2)), (std::vector<std::string>{"zeta", "bookz", "z1", "", ""}));
  EXPECT_EQ(file.recordBytes(1), "mid bookm    ");
  EXPECT_EQ(file.recordBytes(1).data(), buffer.view().data() + 39) << "records are views, not copies";
  EXPECT_EQ(file.keyword(2), "zeta");
  EXPECT_THROW(file.record(3), std::out_of_range);
  EXPECT_THROW(file.keyword(3), std::out_of_range);
}

TEST(IndexReader, EmptyIndexHasNoRecords) {
  ASSERT_EQ(kEmptyIndex, std::string("\0\0\0\0\x08\0\0\0", 8));
  const ExactBuffer buffer(kEmptyIndex);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
  EXPECT_EQ(file.count(), 0U);
  const RecordRange all = file.findPrefix("");
  EXPECT_TRUE(all.empty());
  EXPECT_TRUE(file.find("").empty());
  EXPECT_THROW(file.record(0), std::out_of_range);
}

// Keywords in the order the tool writes them: unsigned bytes, a proper
// prefix first, equal keywords adjacent and in reading order.
const std::vector<std::string> kLookupRecords = {
    record("", "e1"),     record("", "e2"),     record("Zeta", "z"),  record("ab", "b1"),
    record("ab", "b2"),   record("ab", "b3"),   record("abc", "c"),   record("ab\x80", "h"),
    record("b", "bb"),    record("\x84pfel", "p"),
};

struct LookupCase {
  const char* pszWhat;
  std::string istrKey;
  bool fPrefix;
  std::uint32_t ulFirst;
  std::uint32_t ulEnd;
};

TEST(IndexReader, LookupsGiveExactRanges) {
  const std::string strBytes = indexFile(kLookupRecords);
  const ExactBuffer buffer(strBytes);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
  // Empty ranges are checked at their place too: that is where a viewer's
  // incremental search would continue.
  const LookupCase aCases[] = {
      {"equal keywords together", "ab", false, 3, 6},
      {"empty keyword", "", false, 0, 2},
      {"first distinct", "Zeta", false, 2, 3},
      {"high byte", "\x84pfel", false, 9, 10},
      {"case matters", "zeta", false, 9, 9},
      {"absent, before its prefix-extensions", "a", false, 3, 3},
      {"absent, between abc and ab\\x80", "abd", false, 7, 7},
      {"absent, after every keyword", "\xFF", false, 10, 10},
      // A keyword ends at its blank: the bytes after it are not compared.
      {"key holding a blank", "ab c", false, 6, 6},
      {"key holding the rest of a record", "ab b2", false, 6, 6},
      {"key with a byte below the blank", "ab\x01", false, 6, 6},
      {"prefix ending in a blank", "ab ", true, 6, 6},
      {"prefix of a prefix", "ab", true, 3, 8},
      {"one-byte prefix", "a", true, 3, 8},
      {"empty prefix is everything", "", true, 0, 10},
      {"prefix that is a whole keyword", "abc", true, 6, 7},
      {"high-byte prefix", "\x84", true, 9, 10},
      {"prefix longer than every keyword", "Zeta!", true, 3, 3},
      {"absent prefix", "c", true, 9, 9},
  };
  for (const LookupCase& lookup : aCases) {
    SCOPED_TRACE(lookup.pszWhat);
    const RecordRange range = lookup.fPrefix ? file.findPrefix(lookup.istrKey) : file.find(lookup.istrKey);
    EXPECT_EQ(range.ulFirst, lookup.ulFirst);
    EXPECT_EQ(range.ulEnd, lookup.ulEnd);
  }
  const RecordRange range = file.find("ab");
  ASSERT_EQ(range.size(), 3U);
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(file.record(range.ulFirst + k).istrBook, "b" + std::to_string(k + 1));
  }
}

// Keywords of up to three bytes from a small alphabet, many of them equal or
// prefixes of others, sorted as the tool writes them. With fLong, most
// begin with one of two families of 8 and 10 bytes, and NUL joins the
// alphabet, so that their first 8 bytes often tie.
const std::string_view kFamilies[] = {"", "FileDial", "FileDialog"};

std::vector<std::string> manyKeywords(std::size_t ulCount, bool fLong = false) {
  const std::string_view istrAlphabet = fLong ? std::string_view("ab\x84\0", 4) : "ab\x84";
  std::vector<std::string> vecKeywords;
  std::uint32_t ulState = 12345;
  for (std::size_t i = 0; i < ulCount; ++i) {
    ulState = ulState * 1103515245U + 12345U;
    std::string str(fLong ? kFamilies[ulState % 3] : "");
    for (unsigned ulBits = ulState >> 16; ulBits % 5 != 0 && str.size() % 8 < 3; ulBits /= 5) {
      str += istrAlphabet[(ulBits % 5 - 1) % istrAlphabet.size()];
    }
    vecKeywords.push_back(str);
  }
  std::sort(vecKeywords.begin(), vecKeywords.end());
  return vecKeywords;
}

std::string indexOfKeywords(const std::vector<std::string>& vecKeywords) {
  std::vector<std::string> vecRecords;
  for (std::size_t i = 0; i < vecKeywords.size(); ++i) {
    vecRecords.push_back(record(vecKeywords[i], "b" + std::to_string(i)));
  }
  return indexFile(vecRecords);
}

// Sizes around each step of the search: halving, wide steps, and each
// height of the tree of remembered keywords (from 1,024 and 8,192 records).
TEST(IndexReader, LookupsInLargerFilesMatchTheSortedKeywords) {
  for (const bool fLong : {false, true}) {
    for (const std::size_t ulCount : {15U, 16U, 17U, 255U, 256U, 257U, 300U, 1023U, 1024U, 4100U, 9000U}) {
      SCOPED_TRACE(std::to_string(ulCount) + (fLong ? " records, long beginnings" : " records"));
      const std::vector<std::string> vecKeywords = manyKeywords(ulCount, fLong);
      const std::string strBytes = indexOfKeywords(vecKeywords);
      const ExactBuffer buffer(strBytes);
      const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
      std::vector<std::string> vecKeys = {"", "\xFF", "a ", "b\x01", "FileDial ", std::string("FileDial\0", 9)};
      for (const std::string_view istrFamily : kFamilies) {
        for (const char* pszFirst : {"a", "b", "\x84"}) {
          for (const char* pszSecond : {"", "a", "b", "\x84", "c"}) {
            vecKeys.push_back(std::string(istrFamily) + pszFirst + pszSecond);
            vecKeys.push_back(std::string(istrFamily) + pszFirst + pszSecond + "a\x84");
            // A byte below the blank where a keyword ends, 8 bytes on.
            vecKeys.push_back(std::string(istrFamily) + pszFirst + pszSecond + "\x01zzzzzzzz");
          }
        }
      }
      // Twice: the first lookups fill the tree, the second read it.
      for (int iRound = 0; iRound < 2; ++iRound) {
        for (const std::string& strKey : vecKeys) {
          const auto [itFirst, itEnd] = std::equal_range(vecKeywords.begin(), vecKeywords.end(), strKey);
          const auto itPrefixEnd = std::partition_point(
              itFirst, vecKeywords.end(), [&](const std::string& str) { return str.starts_with(strKey); });
          const auto indexOf = [&](std::vector<std::string>::const_iterator it) {
            return static_cast<std::uint32_t>(it - vecKeywords.begin());
          };
          const RecordRange found = file.find(strKey);
          const RecordRange prefixed = file.findPrefix(strKey);
          EXPECT_EQ(std::pair(found.ulFirst, found.ulEnd), std::pair(indexOf(itFirst), indexOf(itEnd))) << strKey;
          EXPECT_EQ(std::pair(prefixed.ulFirst, prefixed.ulEnd), std::pair(indexOf(itFirst), indexOf(itPrefixEnd)))
              << strKey;
        }
      }
    }
  }
}

// Threads that share a new reader fill its tree at the same time; each
// finds what a reader of its own finds.
TEST(IndexReader, ThreadsShareAReader) {
  const std::vector<std::string> vecKeywords = manyKeywords(9000, true);
  const std::string strBytes = indexOfKeywords(vecKeywords);
  const KorvelIndexFile alone = KorvelIndexFile::fromBytes(strBytes);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vecExpected;
  for (const std::string& strKeyword : vecKeywords) {
    const RecordRange range = alone.find(strKeyword);
    vecExpected.emplace_back(range.ulFirst, range.ulEnd);
  }
  const KorvelIndexFile shared = KorvelIndexFile::fromBytes(strBytes);
  std::vector<std::size_t> vecWrong(4);
  std::vector<std::thread> vecThreads;
  for (std::size_t t = 0; t < vecWrong.size(); ++t) {
    vecThreads.emplace_back([&, t] {
      for (std::size_t i = 0; i < vecKeywords.size(); ++i) {
        const std::size_t j = (i * (2 * t + 1) + t * 1000) % vecKeywords.size();
        const RecordRange range = shared.find(vecKeywords[j]);
        vecWrong[t] += std::pair(range.ulFirst, range.ulEnd) == vecExpected[j] ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : vecThreads) {
    thread.join();
  }
  EXPECT_EQ(vecWrong, std::vector<std::size_t>(4, 0));
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

// The worked file with the 32-bit value at ulPos replaced.
std::string withValue(std::size_t ulPos, std::uint32_t ulValue) {
  std::string str = kWorked;
  str.replace(ulPos, 4, le32(ulValue));
  return str;
}

// Opening refuses what every access relies on; the rest only the check of the
// whole file finds.
enum class Found { atOpen, byValidate };

struct DamageCase {
  const char* pszName;
  Found eFound;
  std::string strBytes;
  std::string strMessage;
  std::uint64_t ullOffset;
  std::optional<std::uint32_t> ulRecord;
};

std::ostream& operator<<(std::ostream& os, const DamageCase& damage) { return os << damage.pszName; }

const std::string kTooShort = ", too short for the record count and the end offset (8 bytes)";
const std::string kNotFive = " blanks, but a record holds exactly 5, one after each field";
const std::string kNoControl = " in a field; fields hold no tab, line feed, vertical tab, form feed or carriage return";

const DamageCase kDamageCases[] = {
    {"Empty", Found::atOpen, "", "byte 0: the file is 0 bytes long" + kTooShort, 0, {}},
    {"TruncatedInCount", Found::atOpen, kWorked.substr(0, 3), "byte 0: the file is 3 bytes long" + kTooShort, 0, {}},
    {"TruncatedBeforeEndOffset", Found::atOpen, kWorked.substr(0, 7), "byte 0: the file is 7 bytes long" + kTooShort, 0, {}},
    {"TruncatedAfterCount", Found::atOpen, kWorked.substr(0, 8),
     "byte 0: record count 3 needs 20 bytes of count and offsets, but the file is 8 bytes long", 0, {}},
    {"TruncatedInTable", Found::atOpen, kWorked.substr(0, 19),
     "byte 0: record count 3 needs 20 bytes of count and offsets, but the file is 19 bytes long", 0, {}},
    {"TruncatedAfterTable", Found::atOpen, kWorked.substr(0, 20),
     "byte 16: end offset 68, but the file is 20 bytes long", 16, {}},
    {"TruncatedInLastRecord", Found::atOpen, kWorked.substr(0, 60), "byte 16: end offset 68, but the file is 60 bytes long", 16, {}},
    {"TruncatedByOneByte", Found::atOpen, kWorked.substr(0, 67), "byte 16: end offset 68, but the file is 67 bytes long", 16, {}},
    {"BytesAppended", Found::atOpen, kWorked + " ", "byte 16: end offset 68, but the file is 69 bytes long", 16, {}},
    {"CountFarTooLarge", Found::atOpen, withValue(0, 0xFFFFFFFF),
     "byte 0: record count 4294967295 needs 17179869188 bytes of count and offsets, but the file is 68 bytes long", 0,
     {}},
    {"CountOneTooLarge", Found::atOpen, withValue(0, 4), "record 0, byte 4: offset 20, but the records begin at byte 24, after the offset table",
     4, 0},
    {"CountOneTooSmall", Found::atOpen, withValue(0, 2), "record 0, byte 4: offset 20, but the records begin at byte 16, after the offset table",
     4, 0},
    {"FirstOffsetOff", Found::atOpen, withValue(4, 21), "record 0, byte 4: offset 21, but the records begin at byte 20, after the offset table",
     4, 0},
    {"OffsetsDescending", Found::byValidate, withValue(8, 52).replace(12, 4, le32(39)),
     "record 2, byte 12: offset 39 is below offset 52 of record 1", 12, 2},
    {"OffsetOnePastEnd", Found::byValidate, withValue(12, 69), "record 2, byte 12: offset 69 lies past the end of the file (68 bytes)", 12, 2},
    {"OffsetAtTopOfRange", Found::byValidate, withValue(8, 0xFFFFFFFF),
     "record 1, byte 8: offset 4294967295 lies past the end of the file (68 bytes)", 8, 1},
    {"EndOffsetShort", Found::atOpen, withValue(16, 67), "byte 16: end offset 67, but the file is 68 bytes long", 16, {}},
    {"EndOffsetOfEmptyIndex", Found::atOpen, std::string("\0\0\0\0\x09\0\0\0", 8), "byte 4: end offset 9, but the file is 8 bytes long",
     4, {}},
    {"BytesAfterEmptyIndex", Found::atOpen, std::string("\0\0\0\0\x0C\0\0\0", 8) + "abcd",
     "byte 4: end offset 12, but an index without records ends at byte 8", 4, {}},
    // Moving the boundary between records 0 and 1 back by one leaves record 0
    // with four blanks.
    {"RecordWithFourBlanks", Found::byValidate, withValue(8, 38), "record 0, byte 20: 4" + kNotFive, 20, 0},
    {"RecordWithSixBlanks", Found::byValidate, indexFile({record("a"), "b c d e f g ", record("c")}), "record 1, byte 26: 6" + kNotFive, 26,
     1},
    {"EmptyRecord", Found::byValidate, indexFile({"", record("a")}), "record 0, byte 16: 0" + kNotFive, 16, 0},
    {"LastByteNotBlank", Found::byValidate, indexFile({"a b c d e f"}), "record 0, byte 22: the record's last byte is not a blank", 22, 0},
    {"TabInField", Found::byValidate, indexFile({record("a"), "b\tc     "}), "record 1, byte 23: byte 0x09" + kNoControl, 23, 1},
    {"LineFeedInField", Found::byValidate, indexFile({"a   x\n "}), "record 0, byte 17: byte 0x0A" + kNoControl, 17, 0},
    {"KeywordsOutOfOrder", Found::byValidate, indexFile({record("b"), record("a")}),
     "record 1, byte 22: keyword \"a\" orders before keyword \"b\" of record 0", 22, 1},
    {"LongerKeywordFirst", Found::byValidate, indexFile({record("ab"), record("a")}),
     "record 1, byte 23: keyword \"a\" orders before keyword \"ab\" of record 0", 23, 1},
    // Bytes compare unsigned: 0x84 orders after every ASCII byte.
    {"HighByteBeforeAscii", Found::byValidate, indexFile({record("\x84"), record("z")}),
     "record 1, byte 22: keyword \"z\" orders before keyword \"\\x84\" of record 0", 22, 1},
};

class DamagedIndex : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedIndex, ReaderNamesTheProblemAndCheckFails) {
  const DamageCase& damage = GetParam();
  const ExactBuffer buffer(damage.strBytes);
  try {
    std::optional<KorvelIndexFile> file;
    if (damage.eFound == Found::atOpen) {
      file.emplace(KorvelIndexFile::fromBytes(buffer.view()));
      ADD_FAILURE() << "opened";
    } else {
      EXPECT_NO_THROW(file.emplace(KorvelIndexFile::fromBytes(buffer.view())));
      file->validate();
      ADD_FAILURE() << "validated";
    }
  } catch (const IndexError& error) {
    EXPECT_EQ(error.kind(), IndexError::Kind::invalid);
    EXPECT_EQ(std::string(error.what()), damage.strMessage);
    EXPECT_EQ(error.offset(), damage.ullOffset);
    EXPECT_EQ(error.record(), damage.ulRecord);
  }

  TempDir dir;
  const std::string strPath = dir.file("kz.ndx");
  writeFile(strPath, damage.strBytes);
  const char* apszArgs[] = {"KorvelIndex", "check", strPath.c_str()};
  std::ostringstream ostrOut;
  std::ostringstream ostrErr;
  EXPECT_EQ(korvelIndex(3, apszArgs, std::cin, ostrOut, ostrErr), 1);
  EXPECT_EQ(ostrOut.str(), "");
  EXPECT_EQ(ostrErr.str(), "KorvelIndex: " + strPath + ": " + damage.strMessage + "\n");
}

INSTANTIATE_TEST_SUITE_P(IndexReader, DamagedIndex, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.pszName); });

// Record k read through every accessor, or the IndexError of its damage,
// which must name record k or the one after it (whose offset ends it) and a
// byte of the file, or its end, where an empty last record begins.
void expectRecordOrItsError(const KorvelIndexFile& file, std::uint32_t k, std::size_t ulSize) {
  try {
    const IndexRecord rec = file.record(k);
    const std::string strJoined = std::string(rec.istrKeyword) + " " + std::string(rec.istrBook) + " " +
                                  std::string(rec.istrIndex1) + " " + std::string(rec.istrIndex2) + " " +
                                  std::string(rec.istrIndex3) + " ";
    EXPECT_EQ(strJoined, file.recordBytes(k));
    EXPECT_EQ(rec.istrKeyword, file.keyword(k));
    for (const char ch : strJoined) {
      EXPECT_FALSE(ch >= 0x09 && ch <= 0x0D);
    }
  } catch (const IndexError& error) {
    EXPECT_EQ(error.kind(), IndexError::Kind::invalid);
    ASSERT_TRUE(error.record().has_value()) << error.what();
    EXPECT_TRUE(*error.record() == k || *error.record() == k + 1) << error.what();
    EXPECT_LE(error.offset(), ulSize) << error.what();
  }
}

// Every proper prefix of a valid file is refused on opening. Every one-byte
// change that opens gives each record or an error naming it, and lookups
// that end or fail, all within the bytes; when the whole check accepts the
// change, records and lookups agree.
TEST(IndexReader, EveryTruncationAndByteChangeIsRefusedOrConsistent) {
  const std::string strValid = indexFile(kLookupRecords);
  for (std::size_t ulLength = 0; ulLength < strValid.size(); ++ulLength) {
    const ExactBuffer buffer(std::string_view(strValid).substr(0, ulLength));
    EXPECT_THROW(KorvelIndexFile::fromBytes(buffer.view()), IndexError) << "length " << ulLength;
  }
  unsigned ulAccepted = 0;
  unsigned ulOpenedOnly = 0;
  for (std::size_t ulPos = 0; ulPos < strValid.size(); ++ulPos) {
    for (unsigned ulByte = 0; ulByte < 256; ++ulByte) {
      SCOPED_TRACE("byte " + std::to_string(ulPos) + " = " + std::to_string(ulByte));
      std::string strChanged = strValid;
      strChanged[ulPos] = static_cast<char>(ulByte);
      const ExactBuffer buffer(strChanged);
      std::optional<KorvelIndexFile> file;
      try {
        file.emplace(KorvelIndexFile::fromBytes(buffer.view()));
      } catch (const IndexError&) {
        continue;
      }
      for (std::uint32_t k = 0; k < file->count(); ++k) {
        expectRecordOrItsError(*file, k, strChanged.size());
      }
      try {
        file->validate();
      } catch (const IndexError&) {
        ++ulOpenedOnly;
        for (const char* pszKey : {"ab", "b", "", "\x84pfel"}) {
          try {
            const RecordRange range = file->find(pszKey);
            const RecordRange prefixed = file->findPrefix(pszKey);
            EXPECT_TRUE(range.ulFirst <= range.ulEnd && range.ulEnd <= file->count());
            EXPECT_TRUE(prefixed.ulFirst <= prefixed.ulEnd && prefixed.ulEnd <= file->count());
          } catch (const IndexError& error) {
            EXPECT_TRUE(error.record().has_value()) << error.what();
          }
        }
        continue;
      }
      ++ulAccepted;
      for (std::uint32_t k = 0; k < file->count(); ++k) {
        const RecordRange range = file->find(file->keyword(k));
        ASSERT_TRUE(range.ulFirst <= k && k < range.ulEnd);
      }
    }
  }
  // Changes inside the fields' text (other letters) are still valid files;
  // changes of offsets, blanks and order open but fail the whole check.
  EXPECT_GT(ulAccepted, 0U);
  EXPECT_GT(ulOpenedOnly, 0U);
}

// Opening reads the header alone; each access checks what it reads, with
// the place of the damage, and a lookup still finds what the damage leaves.
TEST(IndexReader, AccessChecksWhatItReads) {
  // The last record has a tab and no blank: a lookup that compares its
  // keyword fails too.
  const std::string strBytes =
      indexFile({record("a", "x"), record("b", "y"), record("c"), record("d", "z"), "e\tx"});
  const ExactBuffer buffer(strBytes);
  const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
  ASSERT_EQ(file.count(), 5U);
  EXPECT_EQ(fieldsOf(file.record(3)), (std::vector<std::string>{"d", "z", "", "", ""}));
  const RecordRange range = file.find("a");
  EXPECT_EQ(std::pair(range.ulFirst, range.ulEnd), std::pair(0U, 1U));
  const std::string strTab = "record 4, byte 56: byte 0x09" + kNoControl;
  const std::function<void()> aAccesses[] = {
      [&] { file.record(4); },       [&] { file.recordBytes(4); }, [&] { file.keyword(4); },
      [&] { file.validate(); },      [&] { file.find("e"); },      [&] { file.findPrefix("e"); },
  };
  for (const std::function<void()>& access : aAccesses) {
    try {
      access();
      ADD_FAILURE() << "no error";
    } catch (const IndexError& error) {
      EXPECT_EQ(std::string(error.what()), strTab);
      EXPECT_EQ(error.record(), 4U);
      EXPECT_EQ(error.offset(), 56U);
    }
  }
}

// Damaged offsets make the records that use them fail; the others read.
TEST(IndexReader, AccessChecksTheOffsetsItUses) {
  const struct {
    const char* pszWhat;
    std::size_t ulEntry;
    std::uint32_t ulValue;
    std::vector<std::uint32_t> vecFailing;   // with the message
    std::vector<std::uint32_t> vecReadable;
    std::string strMessage;
  } aCases[] = {
      {"past the end", 8, 69, {0, 1}, {2}, "record 1, byte 8: offset 69 lies past the end of the file (68 bytes)"},
      {"before the records", 12, 19, {1, 2}, {0},
       "record 2, byte 12: offset 19 lies before the records, which begin at byte 20"},
      {"in the table", 8, 4, {0, 1}, {2}, "record 1, byte 8: offset 4 lies before the records, which begin at byte 20"},
      // Record 2 then begins with record 0's last blank and holds six.
      {"descending", 12, 38, {1}, {0}, "record 2, byte 12: offset 38 is below offset 39 of record 1"},
  };
  for (const auto& damage : aCases) {
    SCOPED_TRACE(damage.pszWhat);
    const ExactBuffer buffer(withValue(damage.ulEntry, damage.ulValue));
    const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
    for (const std::uint32_t k : damage.vecFailing) {
      try {
        file.recordBytes(k);
        ADD_FAILURE() << "record " << k << " read";
      } catch (const IndexError& error) {
        EXPECT_EQ(std::string(error.what()), damage.strMessage);
      }
    }
    const std::string_view aWorkedRecords[] = {"alpha booka a1 a2  ", "mid bookm    ", "zeta bookz z1   "};
    for (const std::uint32_t k : damage.vecReadable) {
      EXPECT_EQ(file.recordBytes(k), aWorkedRecords[k]) << "record " << k;
    }
    EXPECT_THROW(file.validate(), IndexError);
  }
}

// A remembered keyword comes from a record that may be damaged: one too
// short to show its first 8 bytes is compared whenever a lookup passes it,
// so that lookups it does not concern still find, and one that needs its
// end names its fault. One out of order gives each lookup the same answer
// before and after the lookups have filled what the reader remembers.
std::string indexOf1024(int iDamaged, const std::string& strDamaged) {
  std::vector<std::string> vecRecords;
  for (int i = 0; i < 1024; ++i) {
    std::string strKeyword = std::to_string(10000 + i);
    strKeyword[0] = 'k';
    vecRecords.push_back(i == iDamaged ? strDamaged : record(strKeyword, "b"));
  }
  return indexFile(vecRecords);
}

TEST(IndexReader, LookupsPassDamagedRememberedRecords) {
  // Records 128, 256, ... 896 are remembered first, 512 first of all.
  const std::string strShort = indexOf1024(512, "k0512");
  const ExactBuffer shortBuffer(strShort);
  const KorvelIndexFile shortFile = KorvelIndexFile::fromBytes(shortBuffer.view());
  const std::string strUnordered = indexOf1024(128, record("k2000", "b"));
  const ExactBuffer unorderedBuffer(strUnordered);
  const KorvelIndexFile unorderedFile = KorvelIndexFile::fromBytes(unorderedBuffer.view());
  std::vector<std::uint32_t> vecFirstUnordered;
  for (int iRound = 0; iRound < 3; ++iRound) {
    EXPECT_EQ(std::pair(shortFile.find("k0010").ulFirst, shortFile.find("k0010").ulEnd), std::pair(10U, 11U));
    EXPECT_EQ(std::pair(shortFile.findPrefix("k1").ulFirst, shortFile.findPrefix("k1").ulEnd),
              std::pair(1000U, 1024U));
    for (const std::function<RecordRange()>& lookup : std::initializer_list<std::function<RecordRange()>>{
             [&] { return shortFile.find("k0512"); }, [&] { return shortFile.findPrefix("k05"); },
             [&] { return shortFile.findPrefix("k"); }}) {
      try {
        lookup();
        ADD_FAILURE() << "no error";
      } catch (const IndexError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "record 512, byte 9736: 0 blanks, but a record holds exactly 5, one after each field");
      }
    }
    std::vector<std::uint32_t> vecUnordered;
    for (const char* pszKey : {"k0010", "k0300", "k0500", "k0700", "k0900", "k1010", "k2000", "k3000"}) {
      const RecordRange range = unorderedFile.find(pszKey);
      vecUnordered.insert(vecUnordered.end(), {range.ulFirst, range.ulEnd});
    }
    if (iRound == 0) {
      vecFirstUnordered = vecUnordered;
    }
    EXPECT_EQ(vecUnordered, vecFirstUnordered) << "round " << iRound;
  }
  EXPECT_THROW(unorderedFile.validate(), IndexError);
}

// Lookups in a larger file take wide steps; with any table entry changed to
// a value anywhere in or past the file, each lookup still reads only inside
// the bytes and gives a range or the error of a record, the same each time.
TEST(IndexReader, LookupsInADamagedLargerFileStayInside) {
  // Large enough for the tree of remembered keywords.
  const std::vector<std::string> vecKeywords = manyKeywords(1100);
  const std::string strValid = indexOfKeywords(vecKeywords);
  std::uint32_t ulState = 99;
  for (int iChange = 0; iChange < 300; ++iChange) {
    ulState = ulState * 1103515245U + 12345U;
    const std::uint32_t ulEntry = 1 + (ulState >> 8) % static_cast<std::uint32_t>(vecKeywords.size() - 1);
    ulState = ulState * 1103515245U + 12345U;
    const std::uint32_t ulValue = (ulState >> 4) % static_cast<std::uint32_t>(strValid.size() + 100);
    std::string strChanged = strValid;
    strChanged.replace(4 + 4 * ulEntry, 4, le32(ulValue));
    SCOPED_TRACE("entry " + std::to_string(ulEntry) + " = " + std::to_string(ulValue));
    const ExactBuffer buffer(strChanged);
    const KorvelIndexFile file = KorvelIndexFile::fromBytes(buffer.view());
    // Each lookup gives the same answer before and after the lookups have
    // filled what the reader remembers.
    std::vector<std::string> vecFirstAnswers;
    for (int iRound = 0; iRound < 3; ++iRound) {
      std::vector<std::string> vecAnswers;
      for (const char* pszKey : {"a", "ab", "b\x84" "a", "\x84", "\x84\x84\x84"}) {
        for (const bool fPrefix : {false, true}) {
          try {
            const RecordRange range = fPrefix ? file.findPrefix(pszKey) : file.find(pszKey);
            EXPECT_LE(range.ulFirst, range.ulEnd);
            EXPECT_LE(range.ulEnd, file.count());
            vecAnswers.push_back(std::to_string(range.ulFirst) + "-" + std::to_string(range.ulEnd));
          } catch (const IndexError& error) {
            EXPECT_TRUE(error.record().has_value()) << error.what();
            vecAnswers.push_back(error.what());
          }
        }
      }
      if (iRound == 0) {
        vecFirstAnswers = vecAnswers;
      }
      EXPECT_EQ(vecAnswers, vecFirstAnswers) << "round " << iRound;
    }
  }
}

// ---------------------------------------------------------------------------
// Files on disk
// ---------------------------------------------------------------------------

TEST(IndexFileOnDisk, MappedFileStaysReadableAfterMoves) {
  TempDir dir;
  writeFile(dir.file("kz.ndx"), kWorked);
  KorvelIndexFile moved = KorvelIndexFile::openFile(dir.file("kz.ndx"));
  std::optional<KorvelIndexFile> first(std::move(moved));
  EXPECT_EQ(moved.count(), 0U) << "a moved-from reader is empty";
  KorvelIndexFile file = KorvelIndexFile::fromBytes(kEmptyIndex);
  file = std::move(*first);
  first.reset();
  ASSERT_EQ(file.count(), 3U);
  EXPECT_EQ(file.bytes(), kWorked);
  EXPECT_EQ(fieldsOf(file.record(2)), (std::vector<std::string>{"zeta", "bookz", "z1", "", ""}));
  EXPECT_EQ(file.find("mid").ulFirst, 1U);
}

TEST(IndexFileOnDisk, EmptyFileIsInvalidNotUnreadable) {
  TempDir dir;
  writeFile(dir.file("kz.ndx"), "");
  try {
    KorvelIndexFile::openFile(dir.file("kz.ndx"));
    ADD_FAILURE() << "accepted";
  } catch (const IndexError& error) {
    EXPECT_EQ(error.kind(), IndexError::Kind::invalid);
    EXPECT_EQ(std::string(error.what()), "byte 0: the file is 0 bytes long" + kTooShort);
  }
}

// The bytes this process has read by system calls so far, where the
// system counts them.
std::optional<std::uint64_t> bytesReadSoFar() {
  std::ifstream in("/proc/self/io");
  std::string strName;
  std::uint64_t ullValue = 0;
  while (in >> strName >> ullValue) {
    if (strName == "rchar:") {
      return ullValue;
    }
  }
  return std::nullopt;
}

// Files, sparse and cheap on disk, that a look at their size or header
// refuses: neither opening maps or reads the rest, or allocates for it,
// however long the file. An index ends at an offset of 32 bits.
TEST(IndexFileOnDisk, HeaderIsJudgedBeforeTheFileIsRead) {
  TempDir dir;
  const struct {
    std::string strHeader;
    std::uint64_t ullSize;
    std::string strMessage;
  } aCases[] = {
      {"", 4'600'000'000,
       "byte 0: the file is 4600000000 bytes long, too long for an index, whose end offset (32 bits) is at most "
       "4294967295"},
      {"", 4'294'967'296,
       "byte 0: the file is 4294967296 bytes long, too long for an index, whose end offset (32 bits) is at most "
       "4294967295"},
      {le32(0) + le32(4'294'967'295), 4'294'967'295,
       "byte 4: end offset 4294967295, but an index without records ends at byte 8"},
      {kWorked, std::uint64_t{1} << 26,
       "byte 16: end offset " + std::to_string(kWorked.size()) + ", but the file is 67108864 bytes long"},
  };
  const std::string strPath = dir.file("kz.ndx");
  for (const auto& sparse : aCases) {
    writeFile(strPath, sparse.strHeader);
    ASSERT_EQ(::truncate(strPath.c_str(), static_cast<off_t>(sparse.ullSize)), 0);
    for (const KorvelIndexFile::Opening eOpening : {KorvelIndexFile::Opening::map, KorvelIndexFile::Opening::read}) {
      SCOPED_TRACE(std::to_string(sparse.ullSize) + (eOpening == KorvelIndexFile::Opening::read ? ", read" : ", mapped"));
      const std::optional<std::uint64_t> optReadBefore = bytesReadSoFar();
      try {
        KorvelIndexFile::openFile(strPath, eOpening);
        ADD_FAILURE() << "opened";
      } catch (const IndexError& error) {
        EXPECT_EQ(error.kind(), IndexError::Kind::invalid);
        EXPECT_EQ(std::string(error.what()), sparse.strMessage);
      }
      if (optReadBefore) {
        EXPECT_LT(*bytesReadSoFar() - *optReadBefore, 4096U) << "read more than the header";
      }
    }
    korvel_index* pIndex = nullptr;
    korvel_index_error error{};
    EXPECT_EQ(korvel_index_open_in_memory(strPath.c_str(), &pIndex, &error), KORVEL_INDEX_INVALID);
    EXPECT_EQ(std::string(error.message), sparse.strMessage);
    EXPECT_EQ(pIndex, nullptr);
  }
}

TEST(IndexFileOnDisk, UnreadableFilesSayWhy) {
  TempDir dir;
  const struct {
    std::string strPath;
    std::string strMessage;
  } aCases[] = {
      {dir.file("missing.ndx"), "cannot open: No such file or directory"},
      {dir.path().string(), "is a directory"},
      {"/dev/null", "is not a regular file"},
      {dir.file("fifo"), "is not a regular file"},
  };
  // Opening a FIFO for reading would wait for a writer, for ever.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const auto& unreadable : aCases) {
    for (const KorvelIndexFile::Opening eOpening : {KorvelIndexFile::Opening::map, KorvelIndexFile::Opening::read}) {
      SCOPED_TRACE(unreadable.strPath + (eOpening == KorvelIndexFile::Opening::read ? ", read" : ", mapped"));
      try {
        KorvelIndexFile::openFile(unreadable.strPath, eOpening);
        ADD_FAILURE() << "opened";
      } catch (const IndexError& error) {
        EXPECT_EQ(error.kind(), IndexError::Kind::unreadable);
        EXPECT_EQ(std::string(error.what()), unreadable.strMessage);
      }
    }
  }
}

}  // namespace
