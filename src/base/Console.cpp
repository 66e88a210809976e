/*
 * Collects console text in a buffer and hands it to the stream when the next text does not fit, on
 * flush() and on destruction. Text for a terminal may first be recoded and have its control
 * characters spelled out, then takes the same operator<< as plain bytes. ProgressLine keeps a
 * formatted line and an eight-byte window over its number; show() counts in the window and falls
 * back to format(), which rebuilds both.
 */
#include "Console.hpp"

#include <charconv>
#include <utility>

#include "Cp850.hpp"
#include "Utf8.hpp"

namespace {

// The largest 64-bit value, 18446744073709551615, has 20 digits.
constexpr std::size_t kMaxDigits = 20;

// Writes the number into p, which has room for zWidth + kMaxDigits bytes.
std::size_t putDecimal(char* p, std::uint64_t ullValue, std::size_t zWidth) noexcept {
  char aDigits[kMaxDigits];
  const std::size_t zDigits = static_cast<std::size_t>(std::to_chars(aDigits, aDigits + kMaxDigits, ullValue).ptr - aDigits);
  const std::size_t zPad = zWidth > zDigits ? zWidth - zDigits : 0;
  std::memset(p, ' ', zPad);
  std::memcpy(p + zPad, aDigits, zDigits);
  return zPad + zDigits;
}

}  // namespace

ByteString formatNumber(std::uint64_t ullValue, std::size_t zWidth) {
  ByteString istr(zWidth + kMaxDigits, ' ');
  istr.resize(putDecimal(istr.data(), ullValue, zWidth));
  return istr;
}

ByteString inputToUtf8(ByteView istr) {
  ByteString istrOut;
  istrOut.reserve(istr.size());
  for (std::size_t i = 0; i < istr.size();) {
    // On length 0 this one byte alone is taken as code page 850, and the scan goes on at the next.
    if (const std::size_t zLength = utf8::multiByteLength(istr, i); zLength != 0) {
      istrOut.append(istr.substr(i, zLength));
      i += zLength;
    } else {
      appendUtf8FromCp850(istrOut, static_cast<unsigned char>(istr[i++]));
    }
  }
  return istrOut;
}

namespace {

bool isControl(unsigned char uch) noexcept { return (uch < 0x20 && uch != '\t') || uch == 0x7F; }

bool isC1Lead(ByteView istr, std::size_t i) noexcept {
  return static_cast<unsigned char>(istr[i]) == 0xC2 && i + 1 < istr.size() &&
         static_cast<unsigned char>(istr[i + 1]) >= 0x80 && static_cast<unsigned char>(istr[i + 1]) <= 0x9F;
}

void appendShown(ByteString& istrOut, unsigned char uch) {
  constexpr const char* kHexDigits = "0123456789ABCDEF";
  istrOut.append("\\x").push_back(kHexDigits[uch >> 4]);
  istrOut.push_back(kHexDigits[uch & 0xF]);
}

}  // namespace

ByteString showControls(ByteView istr) {
  ByteString istrOut;
  istrOut.reserve(istr.size());
  for (std::size_t i = 0; i < istr.size(); ++i) {
    const auto uch = static_cast<unsigned char>(istr[i]);
    if (isC1Lead(istr, i)) {
      appendShown(istrOut, uch);
      // The second byte is taken here too; left to the loop it would be copied raw, since
      // isControl() passes 0x80 to 0x9F.
      appendShown(istrOut, static_cast<unsigned char>(istr[++i]));
    } else if (isControl(uch)) {
      appendShown(istrOut, uch);
    } else {
      istrOut.push_back(istr[i]);
    }
  }
  return istrOut;
}

Console::Console(std::ostream& ostrTarget, bool fTerminal, Clock pNow)
    : Console(ostrTarget, ConsoleTarget{fTerminal, {}, {}}, pNow) {}

Console::Console(std::ostream& ostrTarget, ConsoleTarget target, Clock pNow)
    : ostrTarget(ostrTarget),
      pBuffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)),
      target(std::move(target)),
      pNow(pNow),
      tLastFlush(pNow()) {}

Console::~Console() { flush(); }

Console& Console::ownText(ByteView istr) {
  return target.recodeOwnText ? *this << target.recodeOwnText(istr) : *this << istr;
}

Console& Console::inputText(ByteView istr) {
  if (!target.fTerminal) {
    return *this << istr;
  }
  // Recoding comes first, so that control characters are looked for in the bytes the terminal will
  // get.
  return *this << showControls(target.recodeInputText ? target.recodeInputText(istr) : ByteString(istr));
}

Console& Console::number(std::uint64_t ullValue, std::size_t zWidth) {
  return *this << formatNumber(ullValue, zWidth);
}

void Console::showOnTerminal() {
  const auto tNow = pNow();
  if (tNow - tLastFlush >= std::chrono::milliseconds(100)) {
    flush();
  }
}

ProgressLine::ProgressLine(Console& console, ByteView istrBefore, ByteView istrAfter)
    : console(console), istrAfter(istrAfter), istrLine(istrBefore), zNumberBegin(istrBefore.size()) {
  // ulShown starts at 0 as well, so a first show(1) can already count up from this line.
  format(0);
}

void ProgressLine::format(ULONG ulValue) {
  istrLine.resize(zNumberBegin);
  istrLine += formatNumber(ulValue, kWidth);
  zNumberEnd = istrLine.size();
  istrLine += istrAfter;
  istrLine += '\r';
  // With a 10-byte istrBefore and a number five wide, zNumberEnd is 15 and the window covers bytes
  // 7 to 14, ending on the last digit.
  zWindowAt = zNumberEnd >= kWindowBytes ? zNumberEnd - kWindowBytes : 0;
  ullWindow = 0;
  std::memcpy(&ullWindow, istrLine.data() + zWindowAt, std::min(kWindowBytes, istrLine.size() - zWindowAt));
}

void Console::lineEnd() {
  *this << kConsoleLineEnd;
  flush();
}

void Console::freshLine() {
  // lineEnd() clears fProgressPending through operator<<, so a second call adds no empty line.
  if (target.fTerminal && fProgressPending) {
    lineEnd();
  }
}

void Console::flush() {
  drain();
  ostrTarget.flush();
  tLastFlush = pNow();
}

void Console::drain() {
  ostrTarget.write(pBuffer.get(), static_cast<std::streamsize>(zUsed));
  zUsed = 0;
}

void Console::putPatched(ByteView istrLine, std::size_t zAt, std::uint64_t ullBytes) {
  ByteString istrPatched(istrLine);
  // Eight bytes from zAt may reach past a short line: one of 6 bytes with zAt 0 grows to 8 for the
  // patch and is cut back to 6 below.
  istrPatched.resize(std::max(istrLine.size(), zAt + sizeof ullBytes));
  std::memcpy(istrPatched.data() + zAt, &ullBytes, sizeof ullBytes);
  *this << ByteView(istrPatched).substr(0, istrLine.size());
}

void Console::putLarge(ByteView istr) {
  drain();
  if (istr.size() > kBufferBytes) {
    ostrTarget.write(istr.data(), static_cast<std::streamsize>(istr.size()));
  } else {
    std::memcpy(pBuffer.get(), istr.data(), istr.size());
    zUsed = istr.size();
  }
}
