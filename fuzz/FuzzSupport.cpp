/*
 * Turns items into record bytes, lends out one scratch directory and ends the process on a
 * finding.
 */
#include "FuzzSupport.hpp"

#include <cstdio>
#include <cstdlib>

#include "FuzzChecks.hpp"
#include "ToolBytes.hpp"

std::string recordOf(const HelpItem& item) {
  const auto aFields = item.fields();
  return record(aFields[0], aFields[1], aFields[2], aFields[3], aFields[4]);
}


const TempDir& scratch() {
  // Built on the first call, then the same object for the whole process.
  static const TempDir dir;
  return dir;
}

void abortOnFinding(const std::string& strFinding) {
  if (!strFinding.empty()) {
    std::fprintf(stderr, "finding: %s\n", strFinding.c_str());
    // Runs no static destructors, so the TempDir in scratch() is not destroyed.
    std::abort();
  }
}
