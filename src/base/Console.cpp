#include "Console.hpp"

#include <charconv>
#include <utility>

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

namespace {

// Appends the UTF-8 form of the code page 850 byte uch.
void appendCp850(std::string& istrOut, unsigned char uch) {
  // The characters of the bytes 0x80 to 0xFF.
  static constexpr std::uint16_t aCodePoints[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
      0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
      0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
      0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
      0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
      0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
      0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
      0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
      0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
  };
  if (uch < 0x80) {
    istrOut += static_cast<char>(uch);
    return;
  }
  const std::uint16_t uCode = aCodePoints[uch - 0x80];
  if (uCode < 0x800) {
    istrOut += static_cast<char>(0xC0 | (uCode >> 6));
  } else {
    istrOut += static_cast<char>(0xE0 | (uCode >> 12));
    istrOut += static_cast<char>(0x80 | ((uCode >> 6) & 0x3F));
  }
  istrOut += static_cast<char>(0x80 | (uCode & 0x3F));
}

}  // namespace

std::string cp850ToUtf8(std::string_view istr) {
  ByteString istrOut;
  istrOut.reserve(istr.size());
  for (const char ch : istr) {
    appendCp850(istrOut, static_cast<unsigned char>(ch));
  }
  return istrOut;
}

std::string inputToUtf8(std::string_view istr) {
  ByteString istrOut;
  istrOut.reserve(istr.size());
  for (std::size_t i = 0; i < istr.size();) {
    if (const std::size_t ulLength = utf8::multiByteLength(istr, i); ulLength != 0) {
      istrOut.append(istr.substr(i, ulLength));
      i += ulLength;
    } else {
      appendCp850(istrOut, static_cast<unsigned char>(istr[i++]));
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
