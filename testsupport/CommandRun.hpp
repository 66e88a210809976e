// The KorvelIndex command run in-process, with what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CStringArray.hpp"
#include "KorvelIndexCommand.hpp"

struct CommandResult {
  int iStatus;
  std::string strOut;
  std::string strErr;
};

// strIn is the command's standard input.
inline CommandResult runCommand(const std::vector<std::string>& vecArgs, const std::string& strIn = "") {
  // The program name takes argv[0], so the caller passes only the arguments proper: one argument
  // gives a size() of 2.
  std::vector<std::string> vecArgStrings{"KorvelIndex"};
  vecArgStrings.insert(vecArgStrings.end(), vecArgs.begin(), vecArgs.end());
  CStringArray argv(std::move(vecArgStrings));
  // String streams keep input and output in memory, so both texts can be read once korvelIndex has
  // returned.
  std::istringstream instrIn(strIn);
  std::ostringstream ostrOut;
  std::ostringstream ostrErr;
  const int iStatus = korvelIndex(argv.size(), argv.data(), instrIn, ostrOut, ostrErr);
  return {iStatus, ostrOut.str(), ostrErr.str()};
}
