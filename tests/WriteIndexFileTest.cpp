/*
 * Checks the bytes of kz.ndx and the console text, from the writing step alone up to a whole run
 * of the driver. The file expected throughout is a little-endian record count, one 32-bit offset
 * per record, an end offset and then the records, so n records start at byte 8 + 4 * n. Separate
 * tests take the offsets to their 32-bit limit and replace an existing file piece by piece.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "Failure.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "kzPrepare.hpp"

namespace {

struct Written {
  std::string strConsole;
  std::string strFile;
};

// Runs writeIndexFile on the items, added in the order given, and returns the console text and the
// file. The inner scope ends the console and the output before either result is read, while the
// temporary folder still exists.
Written writeIndex(std::initializer_list<HelpItem> items) {
  TempDir dir;
  SortedBag<HelpItem> collItems;
  for (const HelpItem& item : items) {
    collItems.add(item);
  }
  std::ostringstream ostrConsole;
  {
    Console console(ostrConsole, false);
    BinaryOutput ofstrNDX(dir.file("kz.ndx").c_str());
    writeIndexFile(collItems, static_cast<ULONG>(items.size()), ofstrNDX, console);
    ofstrNDX.close();
    EXPECT_FALSE(ofstrNDX.bad());
  }
  return {ostrConsole.str(), readFile(dir.file("kz.ndx"))};
}

TEST(IndexFile, NoItemsGiveTheEightByteFile) {
  const Written written = writeIndex({});
  // Count 0, then the end offset 8, which is the size of the header itself.
  EXPECT_EQ(written.strFile, std::string("\0\0\0\0\x08\0\0\0", 8));
  EXPECT_EQ(written.strConsole, onConsole("\nGefundene Items ausgeben\n\n"));
}

TEST(IndexFile, OneItem) {
  const Written written = writeIndex({HelpItem("abc", "", "", "", "")});
  // The one record starts at 8 + 4 * 1 = 12 (0x0C). It is "abc" and five blanks, one after each
  // field, so the end offset is 12 + 8 = 20 (0x14).
  EXPECT_EQ(written.strFile, std::string("\x01\0\0\0\x0C\0\0\0\x14\0\0\0abc     ", 20));
  EXPECT_EQ(written.strConsole,
            onConsole("    1 von     1 geschrieben.\r\nGefundene Items ausgeben\n    1 von     1 geschrieben.\r\n"));
}

TEST(IndexFile, RecordsInKeywordOrderWithEqualKeywordsInReadingOrder) {
  const Written written = writeIndex({HelpItem("kw", "bookA", "p", "", ""), HelpItem("beta", "b", "", "", ""),
                                      HelpItem("kw", "bookB", "q", "", ""), HelpItem("alpha", "", "", "", "")});
  const std::string strRecords = "alpha     beta b    kw bookA p   kw bookB q   ";
  // Four records start at 8 + 4 * 4 = 24 (0x18). Their lengths 10, 10, 13 and 13 give the offsets
  // 0x22, 0x2C and 0x39 and the end 0x46.
  const std::string strHeader("\x04\0\0\0"
                              "\x18\0\0\0"
                              "\x22\0\0\0"
                              "\x2C\0\0\0"
                              "\x39\0\0\0"
                              "\x46\0\0\0",
                              24);
  EXPECT_EQ(written.strFile, strHeader + strRecords);
  EXPECT_EQ(written.strFile.size(), 0x46u);
}

// Record lengths too large to be kept beside the sorted entries are read
// back from the items.
TEST(IndexFile, OffsetsOfLongRecords) {
  const ByteString istrLongKey(5000, 'k');
  const ByteString istrLongBook(70000, 'b');
  const Written written = writeIndex({HelpItem(istrLongKey, "", "", "", ""), HelpItem("a", istrLongBook, "", "", ""),
                                      HelpItem("z", "", "", "", "")});
  const ULONG ulFirst = 8 + 4 * 3;
  // A record is as long as its fields plus five blanks: 1 + 70000 + 5 = 70006 for "a", 5005 for
  // the long key and 6 for "z". The last entry is the end offset.
  const ULONG aOffsets[] = {ulFirst, ulFirst + 70006, ulFirst + 70006 + 5005, ulFirst + 70006 + 5005 + 6};
  std::string strExpected("\x03\0\0\0", 4);
  for (ULONG ulOffset : aOffsets) {
    for (int iShift = 0; iShift < 32; iShift += 8) {
      strExpected.push_back(static_cast<char>((ulOffset >> iShift) & 0xFF));
    }
  }
  strExpected += "a " + istrLongBook + "    " + istrLongKey + "     " + "z     ";
  EXPECT_EQ(written.strFile, strExpected);
}

// Returns the text of the failure that adding the lengths raises, or an empty string when all of
// them fit. The IndexOffsets object is built outside the try block, so even a header that is too
// large must be reported by add and not by the constructor.
ByteString failureText(ULONG ulRecords, std::initializer_list<ULONG> lengths) {
  IndexOffsets offsets(ulRecords);
  try {
    for (ULONG ulLength : lengths) {
      offsets.add(ulLength);
    }
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.locations().size(), 1u);
    EXPECT_EQ(failure.locations().front().istrFile, "kzPrepare.cpp");
    return failure.texts().front();
  }
  return "";
}

TEST(IndexFile, OffsetsBeyondThirtyTwoBitsAreAFailure) {
  const ByteString istrTooLarge = "Ausgabedatei \"kz.ndx\" \x81" "berschreitet 4 GiB";
  const ULONG ulMax = std::numeric_limits<ULONG>::max();
  // 8 + 4 * 2 header bytes; the end offset may be 2^32 - 1 but no more.
  EXPECT_EQ(failureText(2, {100, ulMax - 116}), "");
  EXPECT_EQ(failureText(2, {100, ulMax - 115}), istrTooLarge);
  // The header takes 20 bytes, and 20 + (2^32 - 1) would wrap to 19 in 32 bits.
  EXPECT_EQ(failureText(3, {ulMax, 1, 1}), istrTooLarge);
  // Here the header alone is too large: 4 * 2^30 is already 2^32.
  EXPECT_EQ(failureText(0x40000000u, {5}), istrTooLarge);

  IndexOffsets offsets(2);
  // add returns where the record starts, not where it ends: 16, then 16 + 100 = 116.
  EXPECT_EQ(offsets.add(100), 16u);
  EXPECT_EQ(offsets.add(ulMax - 116), 116u);
  EXPECT_EQ(offsets.end(), ulMax);
}

// The new file goes to the disk in steps while it is written: pieces
// smaller than a step, of a step, across steps and of many steps all arrive,
// in order, in the file that replaces the old one.
TEST(IndexFile, AReplacementWrittenInPiecesOfEverySizeArrivesWhole) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  TempDir dir;
  const std::string strTarget = dir.file("kz.ndx");
  writeFile(strTarget, "old");
  // The first three pieces add up to exactly 1 MiB, the fourth ends at 2 MiB, and the later ones
  // start or end off such a boundary.
  const std::size_t aPieces[] = {1, kMiB - 2, 1, kMiB, kMiB + 1, 7, 3 * kMiB};
  std::string strBytes;
  for (const std::size_t ulPiece : aPieces) {
    const std::size_t ulFrom = strBytes.size();
    for (std::size_t i = 0; i < ulPiece; ++i) {
      // The pattern repeats every 251 bytes, which does not divide 1 MiB, so a block written at
      // the wrong MiB shows up as a difference.
      strBytes.push_back(static_cast<char>((ulFrom + i) * 131 % 251));
    }
  }
  {
    OutputFile file(strTarget.c_str(), OutputFile::Way::replace);
    ASSERT_TRUE(file.isOpen());
    std::size_t ulAt = 0;
    for (const std::size_t ulPiece : aPieces) {
      ASSERT_TRUE(file.write(strBytes.data() + ulAt, ulPiece));
      ulAt += ulPiece;
      // Until commit, readers of the target must still see the old content.
      EXPECT_EQ(readFile(strTarget), "old");
    }
    ASSERT_TRUE(file.commit());
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(readFile(strTarget) == strBytes);
}

TEST(IndexFile, TheDriverRunsInProcess) {
  TempDir dir;
  writeFile(dir.file("one.ndx"), "(b x bb)\n(a x aa)\n");
  // The driver gets a bare file name and writes kz.ndx to the current folder. That folder belongs
  // to the whole process, so it is set back before the checks.
  const auto pathBefore = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string strArgs[] = {"KorvelPrepare", "one.ndx", "one.ndx"};
  // Laid out like the argv of main: writable strings and a closing null pointer that the count 3
  // leaves out.
  char* apszArgs[] = {strArgs[0].data(), strArgs[1].data(), strArgs[2].data(), nullptr};
  std::ostringstream ostrConsole;
  std::ostringstream ostrErrors;
  const int iStatus = kzPrepare(3, apszArgs, ostrConsole, ostrErrors, false);
  std::filesystem::current_path(pathBefore);

  EXPECT_EQ(iStatus, 0);
  EXPECT_EQ(ostrErrors.str(), "");
  const std::string strProgress = "    1 von     4 geschrieben.\r    2 von     4 geschrieben.\r"
                                  "    3 von     4 geschrieben.\r    4 von     4 geschrieben.\r\n";
  EXPECT_EQ(ostrConsole.str(),
            onConsole("\nEinlesen der Datei: \"one.ndx\"\nGefundene Items:     1\rGefundene Items:     2\r"
                      "\nEinlesen der Datei: \"one.ndx\"\nGefundene Items:     3\rGefundene Items:     4\r"
                      "\nIndex berechnen und anlegen\n" +
                      strProgress + "Gefundene Items ausgeben\n" + strProgress));
  // The file is named twice, so each of its two items appears twice, sorted by keyword. Four
  // records of 8 bytes after a 24-byte header make 56 bytes.
  EXPECT_EQ(readFile(dir.file("kz.ndx")), std::string("\x04\0\0\0\x18\0\0\0\x20\0\0\0\x28\0\0\0\x30\0\0\0\x38\0\0\0"
                                                      "a aa    a aa    b bb    b bb    ",
                                                      56));
}

}  // namespace
