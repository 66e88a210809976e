// Console output through one large buffer. A line end is a line feed followed
// by a flush. Progress lines end with a lone carriage return and are only
// flushed at line ends, except on a terminal, where the pending progress
// line is flushed when the last flush is 100 ms old, so that it can be seen.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "ByteString.hpp"

class Console {
 public:
  Console(std::ostream& ostrTarget, bool fTerminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Console& operator<<(ByteView istr) {
    istrPending.append(istr);
    return *this;
  }
  Console& operator<<(char ch) {
    istrPending.push_back(ch);
    return *this;
  }
  // ulValue in decimal, right-aligned in ulWidth columns filled with blanks;
  // a longer number is written in full.
  Console& number(std::uint64_t ullValue, std::size_t ulWidth = 0);

  void lineEnd();
  // Ends a progress line with a carriage return.
  void progressEnd();

  void flush();

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  std::ostream& ostrTarget;
  std::string istrPending;
  bool fTerminal;
  std::chrono::steady_clock::time_point tLastFlush;
};
