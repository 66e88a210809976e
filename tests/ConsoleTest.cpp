#include "Console.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

TEST(Console, NumbersWiderThanTheFieldAreWrittenInFull) {
  EXPECT_EQ(formatNumber(7, 5), "    7");
  EXPECT_EQ(formatNumber(123456, 5), "123456");
  EXPECT_EQ(formatNumber(0), "0");
  EXPECT_EQ(formatNumber(4294967295u, 5), "4294967295");
  std::ostringstream ostr;
  {
    Console console(ostr, false);
    console.progress("Gefundene Items: ", 99999, "");
    console.progress("", 100000, " von 100000 geschrieben.");
  }
  EXPECT_EQ(ostr.str(), "Gefundene Items: 99999\r100000 von 100000 geschrieben.\r");
}

TEST(Console, ProgressIsFlushedAtLineEndsOnlyUnlessOnATerminal) {
  for (const bool fTerminal : {false, true}) {
    std::ostringstream ostr;
    Console console(ostr, fTerminal);
    console.progress("Gefundene Items: ", 1, "");
    EXPECT_EQ(ostr.str(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    console.progress("Gefundene Items: ", 2, "");
    EXPECT_EQ(ostr.str(), fTerminal ? "Gefundene Items:     1\rGefundene Items:     2\r" : "");
    console << "end";
    console.lineEnd();
    EXPECT_EQ(ostr.str(), "Gefundene Items:     1\rGefundene Items:     2\rend\n");
  }
}

}  // namespace
