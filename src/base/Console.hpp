// Console output through one large buffer. A line end is the platform's end
// of line followed by a flush. Progress lines end with a lone carriage return
// and are only flushed at line ends, except on a terminal, where the pending
// progress line is flushed when the last flush is 100 ms old, so that it can
// be seen. On a terminal the tool's own texts may be recoded (see
// ConsoleTarget); bytes from the input always go as they are.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>

#include "ByteString.hpp"
#include "ConsoleTarget.hpp"

// ullValue in decimal, right-aligned in ulWidth columns filled with blanks;
// a longer number is written in full.
ByteString formatNumber(std::uint64_t ullValue, std::size_t ulWidth = 0);

class Console {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();

  // pfnNow tells the time for the terminal's flushes; tests hand in a clock
  // of their own.
  Console(std::ostream& ostrTarget, bool fTerminal, Clock pfnNow = steadyNow);
  Console(std::ostream& ostrTarget, ConsoleTarget target, Clock pfnNow = steadyNow);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Bytes as they are: input bytes, and texts that are plain ASCII.
  Console& operator<<(ByteView istr) {
    fProgressPending = false;
    if (istr.size() <= kBufferBytes - ulUsed) {
      std::memcpy(pBuffer.get() + ulUsed, istr.data(), istr.size());
      ulUsed += istr.size();
    } else {
      putLarge(istr);
    }
    return *this;
  }
  // A text of the tool's own, recoded for the terminal where it needs that.
  Console& ownText(ByteView istr);
  Console& number(std::uint64_t ullValue, std::size_t ulWidth = 0);

  // A progress line, carriage return included (see ProgressLine).
  void progress(ByteView istrLine) {
    *this << istrLine;
    fProgressPending = true;
    if (target.fTerminal) {
      showOnTerminal();
    }
  }

  void lineEnd();
  // On a terminal, a line end when a progress line is pending, so that what
  // follows does not mix with it; elsewhere nothing.
  void freshLine();
  void flush();

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  static std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

  void putLarge(ByteView istr);
  void showOnTerminal();
  void drain();

  std::ostream& ostrTarget;
  std::unique_ptr<char[]> pBuffer;
  std::size_t ulUsed = 0;
  ConsoleTarget target;
  bool fProgressPending = false;
  Clock pfnNow;
  std::chrono::steady_clock::time_point tLastFlush;
};

// Progress lines of one kind: istrBefore, a number right-aligned in five
// columns, istrAfter and a carriage return. The number mostly grows by one
// from line to line, so the line is kept formatted and only the digits that
// change are rewritten.
class ProgressLine {
 public:
  ProgressLine(Console& console, ByteView istrBefore, ByteView istrAfter);

  void show(ULONG ulValue) {
    if (ulValue != std::uint64_t{ulShown} + 1 || !countUp()) {
      format(ulValue);
    }
    ulShown = ulValue;
    console.progress(istrLine);
  }

 private:
  static constexpr std::size_t kWidth = 5;

  // Adds one to the digits in place; false when the number grows wider than
  // its field.
  bool countUp() noexcept {
    std::size_t i = ulNumberEnd;
    while (i > ulNumberBegin && istrLine[i - 1] == '9') {
      istrLine[--i] = '0';
    }
    if (i == ulNumberBegin) {
      return false;
    }
    istrLine[i - 1] = istrLine[i - 1] == ' ' ? '1' : static_cast<char>(istrLine[i - 1] + 1);
    return true;
  }
  void format(ULONG ulValue);

  Console& console;
  ByteString istrAfter;
  ByteString istrLine;
  std::size_t ulNumberBegin;
  std::size_t ulNumberEnd = 0;
  ULONG ulShown = 0;
};
