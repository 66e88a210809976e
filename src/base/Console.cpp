#include "Console.hpp"

Console::Console(std::ostream& ostrTarget, bool fTerminal)
    : ostrTarget(ostrTarget), fTerminal(fTerminal), tLastFlush(std::chrono::steady_clock::now()) {
  istrPending.reserve(kBufferBytes);
}

Console::~Console() { flush(); }

Console& Console::number(std::uint64_t ullValue, std::size_t ulWidth) {
  char aDigits[20];
  std::size_t ulDigits = 0;
  do {
    aDigits[sizeof aDigits - ++ulDigits] = static_cast<char>('0' + ullValue % 10);
    ullValue /= 10;
  } while (ullValue != 0);
  if (ulWidth > ulDigits) {
    istrPending.append(ulWidth - ulDigits, ' ');
  }
  istrPending.append(aDigits + sizeof aDigits - ulDigits, ulDigits);
  return *this;
}

void Console::lineEnd() {
  istrPending.push_back('\n');
  flush();
}

void Console::progressEnd() {
  istrPending.push_back('\r');
  if (istrPending.size() >= kBufferBytes) {
    ostrTarget.write(istrPending.data(), static_cast<std::streamsize>(istrPending.size()));
    istrPending.clear();
  }
  if (fTerminal) {
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow - tLastFlush >= std::chrono::milliseconds(100)) {
      flush();
    }
  }
}

void Console::flush() {
  ostrTarget.write(istrPending.data(), static_cast<std::streamsize>(istrPending.size()));
  ostrTarget.flush();
  istrPending.clear();
  tLastFlush = std::chrono::steady_clock::now();
}
