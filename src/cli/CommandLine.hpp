// KorvelIndex's command line: the commands it knows, each with the options
// and operands it takes, and the one parser that takes a command line apart
// by them.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <span>
#include <vector>

#include "ByteString.hpp"

namespace cli {

// The options that belong to some commands, as bits; -h, --help and
// --version stand alone.
enum Option : unsigned {
  kPrefix = 1U << 0,
  kEncoding = 1U << 1,
  kWerror = 1U << 2,
  kQuietWarnings = 1U << 3,
  kOutput = 1U << 4,
  kLimit = 1U << 5,
};

// The keywords search prints without --limit.
inline constexpr std::size_t kDefaultLimit = 20;

struct Command;

// A command line taken apart.
struct Invocation {
  const Command* pCommand = nullptr;
  unsigned uOptions = 0;  // the options given
  std::size_t zLimit = kDefaultLimit;  // --limit's value; 0 for no limit
  std::vector<ByteString> vecOperands;
  ByteString istrOutput;  // the value of kOutput

  // The file that kOutput names, or null without it.
  const ByteString* output() const noexcept { return has(kOutput) ? &istrOutput : nullptr; }

  bool has(Option eOption) const noexcept { return (uOptions & eOption) != 0; }
};

struct Streams {
  std::istream& instrIn;
  std::ostream& ostrOut;
  std::ostream& ostrErr;
  bool fTerminal = false;  // ostrOut is a terminal: the input's control characters are shown
};

// Runs a command on its invocation and returns its exit status.
using Runner = int (*)(const Invocation&, const Streams&);

// One command: what it takes and what it does.
struct Command {
  ByteView istrName;
  unsigned uOptions;  // the options it takes
  std::size_t zMinOperands;
  std::size_t zMaxOperands;
  ByteView istrMissing;  // the problem of too few operands
  ByteView istrUsage;    // a usage of its own for a bad command line
  Runner run;
};

// What the command line asks for.
struct CommandLine {
  enum class Action { run, help, version, problem } eAction = Action::run;
  Invocation invocation;
  ByteString istrProblem;  // with Action::problem
};

// Takes the command line apart by the commands' rows: options anywhere, the
// first operand the command, the others its operands. A problem names the
// command when the command line named one.
CommandLine parseCommandLine(int argc, const char* const* argv, std::span<const Command> spanCommands);

}  // namespace cli
