#include "Console.hpp"

#include <charconv>
#include <utility>

#include "Cp850.hpp"
#include "Utf8.hpp"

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

std::string inputToUtf8(std::string_view istr) {
  ByteString istrOut;
  istrOut.reserve(istr.size());
  for (std::size_t i = 0; i < istr.size();) {
    if (const std::size_t ulLength = utf8::multiByteLength(istr, i); ulLength != 0) {
      istrOut.append(istr.substr(i, ulLength));
      i += ulLength;
    } else {
      appendUtf8FromCp850(istrOut, static_cast<unsigned char>(istr[i++]));
    }
  }
  return istrOut;
}

Console::Console(std::ostream& ostrTarget, bool fTerminal, Clock pfnNow)
    : Console(ostrTarget, ConsoleTarget{fTerminal, {}, {}}, pfnNow) {}

Console::Console(std::ostream& ostrTarget, ConsoleTarget target, Clock pfnNow)
    : ostrTarget(ostrTarget),
      pBuffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)),
      target(std::move(target)),
      pfnNow(pfnNow),
      tLastFlush(pfnNow()) {}

Console::~Console() { flush(); }

Console& Console::ownText(ByteView istr) {
  return target.fnOwnText ? *this << target.fnOwnText(istr) : *this << istr;
}

Console& Console::inputText(ByteView istr) {
  return target.fnInputText ? *this << target.fnInputText(istr) : *this << istr;
}

Console& Console::number(std::uint64_t ullValue, std::size_t ulWidth) {
  return *this << formatNumber(ullValue, ulWidth);
}

void Console::showOnTerminal() {
  const auto tNow = pfnNow();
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
  ulWindowAt = ulNumberEnd >= kWindowBytes ? ulNumberEnd - kWindowBytes : 0;
  ullWindow = 0;
  std::memcpy(&ullWindow, istrLine.data() + ulWindowAt, std::min(kWindowBytes, istrLine.size() - ulWindowAt));
}

void Console::lineEnd() {
  *this << kConsoleLineEnd;
  flush();
}

void Console::freshLine() {
  if (target.fTerminal && fProgressPending) {
    lineEnd();
  }
}

void Console::flush() {
  drain();
  ostrTarget.flush();
  tLastFlush = pfnNow();
}

void Console::drain() {
  ostrTarget.write(pBuffer.get(), static_cast<std::streamsize>(ulUsed));
  ulUsed = 0;
}

void Console::putPatched(ByteView istrLine, std::size_t ulAt, std::uint64_t ullBytes) {
  ByteString istrPatched(istrLine);
  istrPatched.resize(std::max(istrLine.size(), ulAt + sizeof ullBytes));
  std::memcpy(istrPatched.data() + ulAt, &ullBytes, sizeof ullBytes);
  *this << ByteView(istrPatched).substr(0, istrLine.size());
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
