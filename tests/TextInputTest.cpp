/*
 * Writes chosen bytes to a temporary file, reads them back through TextInput and compares the
 * resulting lines. Most cases go through linesOf, which also checks that reading stopped at the
 * end of the file and not on an error. The last two tests cover a read that fails and a file that
 * is missing.
 */
#include "TextInput.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TestFiles.hpp"

namespace {

std::vector<ByteString> linesOf(std::string_view fileBytes) {
  TempDir dir;
  writeFile(dir.file("in.ndx"), fileBytes);
  TextInput input(dir.file("in.ndx").c_str());
  EXPECT_TRUE(input.isOpen());
  std::vector<ByteString> vecLines;
  ByteView istrLine;
  while (input.readLine(istrLine)) {
    vecLines.emplace_back(istrLine);
  }
  // readLine returns false both at the end and on a failed read; only bad() tells them apart.
  EXPECT_FALSE(input.bad());
  return vecLines;
}

using Lines = std::vector<ByteString>;

TEST(TextInput, SplitsAtLineFeedsInTextMode) {
  struct Case {
    std::string_view fileBytes;
    Lines vecLines;
  };
  // Only a 0x1A that is the very last byte goes: "a\x1A\r" keeps it because a carriage return
  // follows, though that return is itself dropped.
  const Case aCases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\nb", {"a", "b"}},
      {"\n\n", {"", "", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"(a\rb)\r\r\n", {"(ab)", ""}},
      {"a\n\x1A", {"a", ""}},
      {"a\x1A", {"a"}},
      {"\x1A", {""}},
      {"a\x1A\n", {"a\x1A", ""}},
      {"a\x1A\r", {"a\x1A"}},
      {"\x1A\x1A", {"\x1A"}},
      {"\r\r\x1A", {""}},
      {"\ra\rb\r", {"ab"}},
      {std::string_view("a\0b\n", 4), {ByteString("a\0b", 3), ""}},
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(linesOf(c.fileBytes), c.vecLines) << "file: " << testing::PrintToString(ByteString(c.fileBytes));
  }
}

TEST(TextInput, ReadsLinesLongerThanItsBuffer) {
  const ByteString istrLong(5'000'000, 'x');
  const ByteString istrFile = "a\r\n" + istrLong + "\r\n" + istrLong + "y\x1A";
  const Lines vecExpected = {"a", istrLong, istrLong + "y"};
  EXPECT_EQ(linesOf(istrFile), vecExpected);
}

TEST(TextInput, ManyShortLinesAcrossBlockBoundaries) {
  ByteString istrFile;
  Lines vecExpected;
  for (int i = 0; i < 200'000; ++i) {
    vecExpected.push_back("(line " + std::to_string(i) + ")");
    // Mixing one-byte and two-byte line ends shifts where the following lines start.
    istrFile += vecExpected.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  // The file ends in a line feed, so an empty line follows the last one.
  vecExpected.emplace_back();
  EXPECT_EQ(linesOf(istrFile), vecExpected);
}

// A directory opens as a file, whose reading fails, only on POSIX systems.
TEST(TextInput, ReportsAFailedRead) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows opens no directory as a file";
#endif
  TempDir dir;
  TextInput input(dir.path().string().c_str());
  ASSERT_TRUE(input.isOpen());
  ByteView istrLine;
  EXPECT_FALSE(input.readLine(istrLine));
  EXPECT_TRUE(input.bad());
}

TEST(TextInput, TellsAMissingFile) {
  TempDir dir;
  EXPECT_FALSE(TextInput(dir.file("missing.ndx").c_str()).isOpen());
}

}  // namespace
