#include "CommandLine.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace cli {

namespace {

// The options; a long option without a letter of its own is known by one of
// these values, above every letter.
enum : int { kOptionVersion = 256, kOptionPrefix, kOptionEncoding, kOptionWerror, kOptionLimit };

constexpr std::array<option, 9> kLongOptions = {{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptionVersion},
    {"prefix", no_argument, nullptr, kOptionPrefix},
    {"encoding", required_argument, nullptr, kOptionEncoding},
    {"werror", no_argument, nullptr, kOptionWerror},
    {"quiet-warnings", no_argument, nullptr, 'w'},
    {"output", required_argument, nullptr, 'o'},
    {"limit", required_argument, nullptr, kOptionLimit},
    {nullptr, 0, nullptr, 0},
}};

// A leading '-' hands operands over in order, wherever options stand among
// them (and whatever POSIXLY_CORRECT says); ':' tells a missing value apart
// from an unknown option.
constexpr const char* kShortOptions = "-:hwo:";

ByteString lowerCase(ByteView istrText) {
  ByteString istr(istrText);
  std::transform(istr.begin(), istr.end(), istr.begin(),
                 [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
  return istr;
}

// What is wrong with the option getopt_long refused: the C libraries tell
// which one, and how, each a little differently.
ByteString refusedOption(int iResult, const std::vector<char*>& vecArgv) {
  const auto itEnd = kLongOptions.end() - 1;
  const auto itLong = std::find_if(kLongOptions.begin(), itEnd,
                                   [](const option& longOption) { return longOption.val == optopt; });
  if (optopt != 0 && itLong != itEnd) {
    const ByteString istrName = "--" + ByteString(itLong->name);
    return itLong->has_arg == required_argument && iResult == ':' ? "option '" + istrName + "' needs a value"
                                                                  : "option '" + istrName + "' takes no value";
  }
  if (optopt != 0) {
    return "unknown option '-" + ByteString(1, static_cast<char>(optopt)) + "'";
  }
  return "unknown option '" + ByteString(vecArgv[optind - 1]) + "'";
}


// The commands that take eOption: "get", "get and dump", "get, dump and check".
ByteString commandsTaking(std::span<const Command> spanCommands, Option eOption) {
  std::vector<ByteView> vecNames;
  for (const Command& command : spanCommands) {
    if ((command.uOptions & eOption) != 0) {
      vecNames.push_back(command.istrName);
    }
  }
  ByteString istrNames;
  for (std::size_t i = 0; i < vecNames.size(); ++i) {
    istrNames.append(i == 0 ? "" : i + 1 == vecNames.size() ? " and " : ", ").append(vecNames[i]);
  }
  return istrNames;
}

// An option given, as it was typed, for a message about it.
struct GivenOption {
  Option eOption;
  ByteString istrTyped;
  ByteString istrValue;  // for an option that takes one
};

// The command line as getopt_long reads it, before the command is known.
struct Reading {
  CommandLine::Action eAction = CommandLine::Action::run;  // help and version end the reading
  std::vector<ByteString> vecWords;                        // the operands, the command first
  std::vector<GivenOption> vecGiven;
  ByteString istrRefused;  // what is wrong with the first option refused
};

// The options that belong to commands, by the value getopt_long gives them.
constexpr std::array<std::pair<int, Option>, 6> kCommandOptions = {{
    {kOptionPrefix, kPrefix},
    {kOptionEncoding, kEncoding},
    {kOptionWerror, kWerror},
    {'w', kQuietWarnings},
    {'o', kOutput},
    {kOptionLimit, kLimit},
}};

// --limit's value: a count of keywords, decimal, at most 2^32 - 1.
std::optional<std::size_t> limitOf(ByteView istrValue) {
  if (istrValue.empty() || istrValue.size() > 10 ||
      !std::all_of(istrValue.begin(), istrValue.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  const std::uint64_t ullLimit = std::stoull(ByteString(istrValue));
  return ullLimit <= UINT32_MAX ? std::optional<std::size_t>(ullLimit) : std::nullopt;
}

// Reads options and operands in order, up to help, the version or the first
// refused option.
Reading readCommandLine(int argc, const char* const* argv) {
  // getopt_long may reorder what it is given: it gets copies, and starts
  // afresh for each call (optind 0).
  std::vector<ByteString> vecArgs(argv, argv + argc);
  std::vector<char*> vecArgv;
  for (ByteString& istrArg : vecArgs) {
    vecArgv.push_back(istrArg.data());
  }
  vecArgv.push_back(nullptr);
  optind = 0;
  opterr = 0;
  Reading reading;
  int iOption = 0;
  int iLongIndex = -1;
  while ((iOption = getopt_long(argc, vecArgv.data(), kShortOptions, kLongOptions.data(), &iLongIndex)) != -1) {
    const auto itOption = std::find_if(kCommandOptions.begin(), kCommandOptions.end(),
                                       [iOption](const auto& commandOption) { return commandOption.first == iOption; });
    if (iOption == 1) {
      reading.vecWords.emplace_back(optarg);
    } else if (iOption == 'h' || iOption == kOptionVersion) {
      reading.eAction = iOption == 'h' ? CommandLine::Action::help : CommandLine::Action::version;
      return reading;
    } else if (itOption == kCommandOptions.end()) {
      reading.istrRefused = refusedOption(iOption, vecArgv);
      return reading;
    } else if (itOption->second == kEncoding && lowerCase(optarg) != "cp850") {
      reading.istrRefused = "unknown encoding '" + ByteString(optarg) + "'; cp850 is the one known";
      return reading;
    } else if (itOption->second == kLimit && !limitOf(optarg)) {
      reading.istrRefused = "--limit takes a number of keywords, not '" + ByteString(optarg) + "'";
      return reading;
    } else {
      const ByteString istrTyped = iLongIndex < 0 ? ByteString{'-', static_cast<char>(iOption)}
                                                  : ByteString("--").append(kLongOptions[iLongIndex].name);
      reading.vecGiven.push_back({itOption->second, istrTyped, optarg == nullptr ? ByteString() : ByteString(optarg)});
    }
    iLongIndex = -1;
  }
  // Everything after "--" is an operand.
  reading.vecWords.insert(reading.vecWords.end(), vecArgv.begin() + optind, vecArgv.end() - 1);
  return reading;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv, std::span<const Command> spanCommands) {
  const Reading reading = readCommandLine(argc, argv);
  CommandLine commandLine{reading.eAction, {}, {}};
  Invocation& invocation = commandLine.invocation;
  const std::vector<ByteString>& vecWords = reading.vecWords;
  // A problem is told the way of the command it belongs to, once that is known.
  if (!vecWords.empty()) {
    const auto itCommand = std::find_if(spanCommands.begin(), spanCommands.end(),
                                        [&](const Command& command) { return command.istrName == vecWords.front(); });
    invocation.pCommand = itCommand == spanCommands.end() ? nullptr : &*itCommand;
  }
  const auto problem = [&commandLine](ByteString istrProblem) {
    commandLine.eAction = CommandLine::Action::problem;
    commandLine.istrProblem = std::move(istrProblem);
    return commandLine;
  };
  if (!reading.istrRefused.empty()) {
    return problem(reading.istrRefused);
  }
  if (commandLine.eAction != CommandLine::Action::run) {
    return commandLine;
  }
  if (vecWords.empty()) {
    return problem("no command given");
  }
  if (invocation.pCommand == nullptr) {
    return problem("unknown command '" + vecWords.front() + "'");
  }
  const Command& command = *invocation.pCommand;
  for (const GivenOption& given : reading.vecGiven) {
    if ((command.uOptions & given.eOption) == 0) {
      return problem(given.istrTyped + " belongs to " + commandsTaking(spanCommands, given.eOption) + ", not to " +
                     ByteString(command.istrName));
    }
    invocation.uOptions |= given.eOption;
    if (given.eOption == kOutput) {
      invocation.istrOutput = given.istrValue;
    } else if (given.eOption == kLimit) {
      invocation.zLimit = *limitOf(given.istrValue);
    }
  }
  invocation.vecOperands.assign(vecWords.begin() + 1, vecWords.end());
  if (invocation.vecOperands.size() < command.zMinOperands) {
    return problem(ByteString(command.istrMissing));
  }
  if (invocation.vecOperands.size() > command.zMaxOperands) {
    return problem("too many arguments for " + ByteString(command.istrName));
  }
  return commandLine;
}

}  // namespace cli
