/*
 * Checks the failure object and its printed report. A failure gathers texts and locations in
 * opposite orders: a later text goes to the front, a later location to the end. The report then
 * pairs the two lists by index, so the newest text stands beside the place of the raise.
 */
#include "Failure.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "ToolBytes.hpp"
#include "Trace.hpp"
#include "kzPrepare.hpp"

namespace {

TEST(Failure, NewestTextFirstAndLocationsInOrderAdded) {
  Failure failure = KZ_FAILURE("first", "f()");
  // Must stay directly below the KZ_FAILURE line, because the subtraction of 1 yields the line
  // where the macro recorded its location.
  const ULONG ulRaiseLine = __LINE__ - 1;
  failure.setText("second");
  failure.addLocation({"other.cpp", "g(int)", 7});
  // ASSERT ends the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(failure.texts().size(), 2u);
  EXPECT_EQ(failure.texts()[0], "second");
  EXPECT_EQ(failure.texts()[1], "first");
  ASSERT_EQ(failure.locations().size(), 2u);
  EXPECT_EQ(failure.locations()[0].istrFile, "FailureTest.cpp");
  EXPECT_EQ(failure.locations()[0].istrFunction, "f()");
  EXPECT_EQ(failure.locations()[0].ulLine, ulRaiseLine);
  EXPECT_EQ(failure.locations()[1].istrFile, "other.cpp");
  EXPECT_EQ(failure.errorId(), 0u);
  EXPECT_EQ(failure.severity(), Failure::Severity::unrecoverable);
}

TEST(Failure, SourceFileNameDropsDirectories) {
  EXPECT_STREQ(sourceFileName("/home/build/src/utils/kzPrepare.cpp"), "kzPrepare.cpp");
  // A backslash counts as a separator too, whatever the platform of the build.
  EXPECT_STREQ(sourceFileName("C:\\src\\kzPrepare.cpp"), "kzPrepare.cpp");
  EXPECT_STREQ(sourceFileName("kzPrepare.cpp"), "kzPrepare.cpp");
}

TEST(Failure, ReportPairsEachLocationWithTheTextOfTheSameNumber) {
  // One text for two locations: index 1 has no text, so b.cpp is still reported, with an empty
  // Text line.
  Failure failure("only text", 3, Failure::Severity::unrecoverable);
  failure.addLocation({"a.cpp", "a()", 10});
  failure.addLocation({"b.cpp", "b()", 20});
  std::ostringstream ostr;
  {
    // The inner block destroys the console before ostr is read, so the comparison also covers
    // anything written at destruction.
    Console console(ostr, false);
    reportFailure(console, failure);
  }
  EXPECT_EQ(ostr.str(), onConsole("Exception caught:\n=================\n"
                                  "File: a.cpp\nLine: 10\nFunction: a()\nText: only text\n"
                                  "File: b.cpp\nLine: 20\nFunction: b()\nText: \n"));
}

}  // namespace
