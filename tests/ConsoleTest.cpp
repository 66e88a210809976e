#include "Console.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ByteCompare.hpp"
#include "Cp850.hpp"
#include "ToolBytes.hpp"

namespace {

// The time the console sees: moved on only by the test.
std::chrono::steady_clock::time_point tTestNow;
std::chrono::steady_clock::time_point testNow() { return tTestNow; }

TEST(Console, NumbersWiderThanTheFieldAreWrittenInFull) {
  EXPECT_EQ(formatNumber(7, 5), "    7");
  EXPECT_EQ(formatNumber(123456, 5), "123456");
  EXPECT_EQ(formatNumber(0), "0");
  EXPECT_EQ(formatNumber(4294967295u, 5), "4294967295");
  std::ostringstream ostr;
  {
    Console console(ostr, false);
    ProgressLine(console, "Gefundene Items: ", "").show(99999);
    ProgressLine(console, "", " von 100000 geschrieben.").show(100000);
  }
  EXPECT_EQ(ostr.str(), "Gefundene Items: 99999\r100000 von 100000 geschrieben.\r");
}

// Counted in place, a progress line must show what formatting each number
// afresh shows: across every carry, one that leaves the last eight digits
// and the widening past five digits, after jumps, and up to the largest
// count; with the number inside, at the start and filling all but the end of
// a line, and across the ends of the console's buffer.
TEST(Console, ProgressLinesCountedInPlaceMatchFreshFormatting) {
  std::vector<ULONG> vecValues;
  for (ULONG ul = 1; ul <= 120000; ++ul) {
    vecValues.push_back(ul);
  }
  for (const ULONG ul : {7u, 8u, 9u, 10u, 5u, 6u, 999999u, 1000000u, 1000001u, 1099999998u, 1099999999u, 1100000000u,
                         4294967294u, 4294967295u, 0u, 1u}) {
    vecValues.push_back(ul);
  }
  const std::pair<ByteView, ByteView> aLines[] = {
      {"Gefundene Items: ", " von 7"}, {"", " von 100000 geschrieben."}, {"", ""}};
  for (const auto& [istrBefore, istrAfter] : aLines) {
    std::ostringstream ostr;
    std::string strExpected;
    {
      Console console(ostr, false);
      ProgressLine progress(console, istrBefore, istrAfter);
      for (const ULONG ul : vecValues) {
        progress.show(ul);
        strExpected.append(istrBefore).append(formatNumber(ul, 5)).append(istrAfter) += '\r';
      }
    }
    EXPECT_EQ(ostr.str(), strExpected) << "line \"" << istrBefore << "#" << istrAfter << "\"";
  }
}

TEST(Console, ProgressIsFlushedAtLineEndsOnlyUnlessOnATerminal) {
  using std::chrono::milliseconds;
  for (const bool fTerminal : {false, true}) {
    std::ostringstream ostr;
    Console console(ostr, fTerminal, testNow);
    ProgressLine progress(console, "Gefundene Items: ", "");
    progress.show(1);
    EXPECT_EQ(ostr.str(), "");
    tTestNow += milliseconds(99);
    progress.show(2);
    EXPECT_EQ(ostr.str(), "");
    tTestNow += milliseconds(1);
    progress.show(3);
    const std::string strThree = "Gefundene Items:     1\rGefundene Items:     2\rGefundene Items:     3\r";
    EXPECT_EQ(ostr.str(), fTerminal ? strThree : "");
    // The flush starts the next 100 ms.
    tTestNow += milliseconds(99);
    progress.show(4);
    EXPECT_EQ(ostr.str(), fTerminal ? strThree : "");
    console << "end";
    console.lineEnd();
    EXPECT_EQ(ostr.str(), onConsole(strThree + "Gefundene Items:     4\rend\n"));
    // So does a line end.
    tTestNow += milliseconds(99);
    progress.show(5);
    EXPECT_EQ(ostr.str(), onConsole(strThree + "Gefundene Items:     4\rend\n"));
  }
}

TEST(Console, Cp850BytesBecomeUtf8) {
  const struct {
    const char* pszFrom;
    const char* pszTo;
  } aCases[] = {
      {"ge\x94" "ffnet", "ge\xC3\xB6" "ffnet"},  // the tool's own two letters
      {"\x81" "berschreitet", "\xC3\xBC" "berschreitet"},
      {"\x80\x99\x9F\xE1", "\xC3\x87\xC3\x96\xC6\x92\xC3\x9F"},
      {"\xB0\xC4\xFE", "\xE2\x96\x91\xE2\x94\x80\xE2\x96\xA0"},  // three-byte characters
      {"\xD5\xFF", "\xC4\xB1\xC2\xA0"},
      {"plain \t\x7F", "plain \t\x7F"},
      {"", ""},
  };
  for (const auto& test : aCases) {
    EXPECT_EQ(utf8FromCp850(test.pszFrom), test.pszTo) << test.pszFrom;
  }
}

// Well-formed UTF-8 stays; any other byte, also one of a sequence that is
// overlong, a surrogate, above U+10FFFF or cut short, is a code page 850
// letter.
TEST(Console, InputBytesForAUtf8TerminalKeepTheirUtf8) {
  const struct {
    const char* pszFrom;
    const char* pszTo;
  } aCases[] = {
      {"L\x94schen", "L\xC3\xB6schen"},
      {"\xC3\x96" "ffnen \xE2\x80\x93 \xF0\x9F\x98\x80", "\xC3\x96" "ffnen \xE2\x80\x93 \xF0\x9F\x98\x80"},
      {"\xC3\x96" "ffnen: L\x94schen", "\xC3\x96" "ffnen: L\xC3\xB6schen"},
      {"\xC0\x80", "\xE2\x94\x94\xC3\x87"},
      {"\xED\xA0\x80", "\xC3\x9D\xC3\xA1\xC3\x87"},
      {"\xF4\x90\x80\x80", "\xC2\xB6\xC3\x89\xC3\x87\xC3\x87"},
      {"a\xC3", "a\xE2\x94\x9C"},
      {"\xE2\x80" "a", "\xC3\x94\xC3\x87" "a"},
      {"plain", "plain"},
  };
  for (const auto& test : aCases) {
    EXPECT_EQ(inputToUtf8(test.pszFrom), test.pszTo) << printable(test.pszFrom);
  }
}

// Input bytes are shown on a terminal after their recoding, and go as they
// are elsewhere.
TEST(Console, TextsAreRecodedByTheirKind) {
  std::ostringstream ostr;
  {
    Console console(ostr, ConsoleTarget{true, utf8FromCp850, inputToUtf8});
    console.ownText("ge\x94" "ffnet ") << "m\x94" "ge ";
    console.inputText("m\x94" "ge \xC3\xB6\x1B" "c");
  }
  EXPECT_EQ(ostr.str(), "ge\xC3\xB6" "ffnet m\x94" "ge m\xC3\xB6" "ge \xC3\xB6\\x1Bc");
  std::ostringstream ostrPlain;
  {
    Console console(ostrPlain, ConsoleTarget{true, {}, {}});
    console.ownText("ge\x94" "ffnet ");
    console.inputText("m\x94" "ge\x1B" "c");
  }
  EXPECT_EQ(ostrPlain.str(), "ge\x94" "ffnet m\x94" "ge\\x1Bc");
  std::ostringstream ostrPipe;
  {
    Console console(ostrPipe, false);
    console.inputText("m\x94" "ge\x1B" "c");
  }
  EXPECT_EQ(ostrPipe.str(), "m\x94" "ge\x1B" "c");
}

// C0 but tab, DEL and C1 written in UTF-8 are shown by their bytes; code
// page 850 letters, other UTF-8 and bytes that only look like a part of C1
// stay.
TEST(Console, ControlCharactersAreShownByTheirBytes) {
  using namespace std::string_literals;
  const struct {
    std::string strFrom;
    std::string strTo;
  } aCases[] = {
      {"a\tb", "a\tb"},
      {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
      {"\x1B[2J\x1B[8m", "\\x1B[2J\\x1B[8m"},
      {"\0\x01\x1F\x7F"s, "\\x00\\x01\\x1F\\x7F"},
      {"\r\n", "\\x0D\\x0A"},
      {"\xC2\x9B" "1m \xC2\x80\xC2\x9F", "\\xC2\\x9B1m \\xC2\\x80\\xC2\\x9F"},
      {"\xC2\xA0\xC3\xB6", "\xC2\xA0\xC3\xB6"},  // no-break space, "ö"
      {"\x9B\x81\x80", "\x9B\x81\x80"},          // code page 850 letters alone
      {"\xC2\x1B\xC2", "\xC2\\x1B\xC2"},          // C2 before no continuation, and at the end
      {"", ""},
  };
  for (const auto& test : aCases) {
    EXPECT_EQ(showControls(test.strFrom), test.strTo) << printable(test.strFrom);
  }
}

TEST(Console, FreshLineEndsOnlyAPendingProgressLineOnATerminal) {
  const struct {
    bool fTerminal;
    bool fProgressLast;
    const char* pszOut;
  } aCases[] = {
      {true, true, "Gefundene Items:     1\r\nX"},
      {true, false, "Gefundene Items:     1\r\nX"},
      {false, true, "Gefundene Items:     1\rX"},
  };
  for (const auto& test : aCases) {
    std::ostringstream ostr;
    {
      Console console(ostr, test.fTerminal);
      ProgressLine(console, "Gefundene Items: ", "").show(1);
      if (!test.fProgressLast) {
        console.lineEnd();
      }
      console.freshLine();
      console << "X";
    }
    EXPECT_EQ(ostr.str(), onConsole(test.pszOut)) << test.fTerminal << test.fProgressLast;
  }
}

}  // namespace
