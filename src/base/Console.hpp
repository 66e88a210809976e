// Console output through one large buffer. A line end is a line feed followed
// by a flush. Progress lines end with a lone carriage return and are only
// flushed at line ends, except on a terminal, where the pending progress
// line is flushed when the last flush is 100 ms old, so that it can be seen.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>

#include "ByteString.hpp"

// ullValue in decimal, right-aligned in ulWidth columns filled with blanks;
// a longer number is written in full.
ByteString formatNumber(std::uint64_t ullValue, std::size_t ulWidth = 0);

class Console {
 public:
  Console(std::ostream& ostrTarget, bool fTerminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Console& operator<<(ByteView istr) {
    if (istr.size() <= kBufferBytes - ulUsed) {
      std::memcpy(pBuffer.get() + ulUsed, istr.data(), istr.size());
      ulUsed += istr.size();
    } else {
      putLarge(istr);
    }
    return *this;
  }
  Console& number(std::uint64_t ullValue, std::size_t ulWidth = 0);

  // A progress line: istrBefore, ulValue right-aligned in five columns,
  // istrAfter and a carriage return. The two texts are short.
  void progress(ByteView istrBefore, ULONG ulValue, ByteView istrAfter);

  void lineEnd();
  void flush();

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kProgressWidth = 5;

  void putLarge(ByteView istr);
  void drain();

  std::ostream& ostrTarget;
  std::unique_ptr<char[]> pBuffer;
  std::size_t ulUsed = 0;
  bool fTerminal;
  std::chrono::steady_clock::time_point tLastFlush;
};
