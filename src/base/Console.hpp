// Console output through one large buffer. A line end is the platform's end
// of line followed by a flush. Progress lines end with a lone carriage return
// and are only flushed at line ends, except on a terminal, where the pending
// progress line is flushed when the last flush is 100 ms old, so that it can
// be seen. On a terminal the tool's own texts and the bytes from the input
// may be recoded, and the input's control characters are shown (see
// ConsoleTarget); elsewhere every byte goes as it is.
#pragma once

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "ByteString.hpp"
#include "ConsoleTarget.hpp"

// ullValue in decimal, right-aligned in zWidth columns filled with blanks;
// a longer number is written in full.
ByteString formatNumber(std::uint64_t ullValue, std::size_t zWidth = 0);

class Console {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();

  // pNow tells the time for the terminal's flushes; tests hand in a clock
  // of their own.
  Console(std::ostream& ostrTarget, bool fTerminal, Clock pNow = steadyNow);
  Console(std::ostream& ostrTarget, ConsoleTarget target, Clock pNow = steadyNow);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Bytes as they are: input bytes, and texts that are plain ASCII.
  Console& operator<<(ByteView istr) {
    fProgressPending = false;
    if (istr.size() <= kBufferBytes - zUsed) {
      std::memcpy(pBuffer.get() + zUsed, istr.data(), istr.size());
      zUsed += istr.size();
    } else {
      putLarge(istr);
    }
    return *this;
  }
  // A text of the tool's own, recoded for the terminal where it needs that.
  Console& ownText(ByteView istr);
  // Bytes from the input, recoded for the terminal where it needs that, with
  // their control characters shown there.
  Console& inputText(ByteView istr);
  Console& number(std::uint64_t ullValue, std::size_t zWidth = 0);

  // A progress line, carriage return included (see ProgressLine), whose
  // bytes from zAt on are replaced by the eight bytes of ullBytes in memory
  // order; those of them beyond the line are not shown. The bytes that
  // change from line to line come in a register, so the line's stored bytes
  // are never read right after a store into them, which would stall the copy.
  void progress(ByteView istrLine, std::size_t zAt, std::uint64_t ullBytes) {
    if (istrLine.size() + sizeof ullBytes <= kBufferBytes - zUsed) {
      char* p = pBuffer.get() + zUsed;
      std::memcpy(p, istrLine.data(), istrLine.size());
      std::memcpy(p + zAt, &ullBytes, sizeof ullBytes);
      zUsed += istrLine.size();
    } else {
      putPatched(istrLine, zAt, ullBytes);
    }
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
  void putPatched(ByteView istrLine, std::size_t zAt, std::uint64_t ullBytes);
  void showOnTerminal();
  void drain();

  std::ostream& ostrTarget;
  std::unique_ptr<char[]> pBuffer;
  std::size_t zUsed = 0;
  ConsoleTarget target;
  bool fProgressPending = false;
  Clock pNow;
  std::chrono::steady_clock::time_point tLastFlush;
};

// Progress lines of one kind: istrBefore, a number right-aligned in five
// columns, istrAfter and a carriage return. The number mostly grows by one
// from line to line, so the line is kept formatted and only its last digits
// are counted on, in ullWindow: the eight bytes of the line from zWindowAt
// on, which end with the number where the line allows.
class ProgressLine {
 public:
  ProgressLine(Console& console, ByteView istrBefore, ByteView istrAfter);

  void show(ULONG ulValue) {
    if (ulValue != std::uint64_t{ulShown} + 1 || !countUp()) {
      format(ulValue);
    }
    ulShown = ulValue;
    console.progress(istrLine, zWindowAt, ullWindow);
  }

 private:
  static constexpr std::size_t kWidth = 5;
  static constexpr std::size_t kWindowBytes = sizeof(std::uint64_t);

  // Where the byte at zAt of the line lies in ullWindow.
  unsigned shiftOf(std::size_t zAt) const noexcept {
    const auto uByte = static_cast<unsigned>(zAt - zWindowAt);
    return 8 * (std::endian::native == std::endian::little ? uByte : kWindowBytes - 1 - uByte);
  }
  unsigned char byteAt(std::size_t zAt) const noexcept {
    return static_cast<unsigned char>(ullWindow >> shiftOf(zAt));
  }
  void setByte(std::size_t zAt, char ch) noexcept {
    const unsigned uShift = shiftOf(zAt);
    ullWindow = (ullWindow & ~(std::uint64_t{0xFF} << uShift)) | std::uint64_t{static_cast<unsigned char>(ch)} << uShift;
  }
  // Adds one to the digits in the window; false when the number grows wider
  // than its field or the carry leaves the window.
  bool countUp() noexcept {
    const std::size_t zLast = zNumberEnd - 1;
    if (byteAt(zLast) != '9') {
      ullWindow += std::uint64_t{1} << shiftOf(zLast);
      return true;
    }
    const std::size_t zFirst = std::max(zNumberBegin, zWindowAt);
    std::size_t i = zNumberEnd;
    while (i > zFirst && byteAt(i - 1) == '9') {
      setByte(--i, '0');
    }
    if (i == zFirst) {
      return false;
    }
    setByte(i - 1, byteAt(i - 1) == ' ' ? '1' : static_cast<char>(byteAt(i - 1) + 1));
    return true;
  }
  void format(ULONG ulValue);

  Console& console;
  ByteString istrAfter;
  ByteString istrLine;
  std::size_t zNumberBegin;
  std::size_t zNumberEnd = 0;
  std::size_t zWindowAt = 0;
  std::uint64_t ullWindow = 0;
  ULONG ulShown = 0;
};
