#include "Console.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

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
// afresh shows: across every carry and the widening past five digits, after
// jumps, and up to the largest count.
TEST(Console, ProgressLinesCountedInPlaceMatchFreshFormatting) {
  std::vector<ULONG> vecValues;
  for (ULONG ul = 1; ul <= 120000; ++ul) {
    vecValues.push_back(ul);
  }
  for (const ULONG ul : {7u, 8u, 9u, 10u, 5u, 6u, 999999u, 1000000u, 1000001u, 4294967294u, 4294967295u, 0u, 1u}) {
    vecValues.push_back(ul);
  }
  std::ostringstream ostr;
  std::string strExpected;
  {
    Console console(ostr, false);
    ProgressLine progress(console, "Gefundene Items: ", " von 7");
    for (const ULONG ul : vecValues) {
      progress.show(ul);
      strExpected += "Gefundene Items: " + formatNumber(ul, 5) + " von 7\r";
    }
  }
  EXPECT_EQ(ostr.str(), strExpected);
}

TEST(Console, ProgressIsFlushedAtLineEndsOnlyUnlessOnATerminal) {
  for (const bool fTerminal : {false, true}) {
    std::ostringstream ostr;
    Console console(ostr, fTerminal);
    ProgressLine progress(console, "Gefundene Items: ", "");
    progress.show(1);
    EXPECT_EQ(ostr.str(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    progress.show(2);
    EXPECT_EQ(ostr.str(), fTerminal ? "Gefundene Items:     1\rGefundene Items:     2\r" : "");
    console << "end";
    console.lineEnd();
    EXPECT_EQ(ostr.str(), "Gefundene Items:     1\rGefundene Items:     2\rend\n");
  }
}

}  // namespace
