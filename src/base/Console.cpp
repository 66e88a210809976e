#include "Console.hpp"

#include <charconv>

namespace {

constexpr std::size_t kMaxDigits = 20;

// Writes the number into p, which has room for ulWidth + kMaxDigits bytes.
std::size_t putNumber(char* p, std::uint64_t ullValue, std::size_t ulWidth) noexcept {
  char aDigits[kMaxDigits];
  const std::size_t ulDigits = static_cast<std::size_t>(std::to_chars(aDigits, aDigits + kMaxDigits, ullValue).ptr - aDigits);
  const std::size_t ulPad = ulWidth > ulDigits ? ulWidth - ulDigits : 0;
  std::memset(p, ' ', ulPad);
  std::memcpy(p + ulPad, aDigits, ulDigits);
  return ulPad + ulDigits;
}

}  // namespace

ByteString formatNumber(std::uint64_t ullValue, std::size_t ulWidth) {
  ByteString istr(ulWidth + kMaxDigits, ' ');
  istr.resize(putNumber(istr.data(), ullValue, ulWidth));
  return istr;
}

Console::Console(std::ostream& ostrTarget, bool fTerminal)
    : ostrTarget(ostrTarget),
      pBuffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)),
      fTerminal(fTerminal),
      tLastFlush(std::chrono::steady_clock::now()) {}

Console::~Console() { flush(); }

Console& Console::number(std::uint64_t ullValue, std::size_t ulWidth) {
  return *this << formatNumber(ullValue, ulWidth);
}

void Console::showOnTerminal() {
  const auto tNow = std::chrono::steady_clock::now();
  if (tNow - tLastFlush >= std::chrono::milliseconds(100)) {
    flush();
  }
}

ProgressLine::ProgressLine(Console& console, ByteView istrBefore, ByteView istrAfter)
    : console(console), istrAfter(istrAfter), istrLine(istrBefore), ulNumberBegin(istrBefore.size()) {
  format(0);
}

void ProgressLine::format(ULONG ulValue) {
  istrLine.resize(ulNumberBegin);
  istrLine += formatNumber(ulValue, kWidth);
  ulNumberEnd = istrLine.size();
  istrLine += istrAfter;
  istrLine += '\r';
}

void Console::lineEnd() {
  *this << "\n";
  flush();
}

void Console::flush() {
  drain();
  ostrTarget.flush();
  tLastFlush = std::chrono::steady_clock::now();
}

void Console::drain() {
  ostrTarget.write(pBuffer.get(), static_cast<std::streamsize>(ulUsed));
  ulUsed = 0;
}

void Console::putLarge(ByteView istr) {
  drain();
  if (istr.size() > kBufferBytes) {
    ostrTarget.write(istr.data(), static_cast<std::streamsize>(istr.size()));
  } else {
    std::memcpy(pBuffer.get(), istr.data(), istr.size());
    ulUsed = istr.size();
  }
}
