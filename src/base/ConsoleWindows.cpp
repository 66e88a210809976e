#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "ConsoleTarget.hpp"

const std::string_view kConsoleLineEnd = "\r\n";

namespace {

constexpr UINT kOwnCodePage = 850;

// Through UTF-16, since Windows converts between code pages no other way.
std::string recode(std::string_view istr, UINT uCodePage) {
  if (istr.empty()) {
    return {};
  }
  const int iBytes = static_cast<int>(istr.size());
  const int iWide = MultiByteToWideChar(kOwnCodePage, 0, istr.data(), iBytes, nullptr, 0);
  std::wstring wstrText(static_cast<std::size_t>(iWide), L'\0');
  MultiByteToWideChar(kOwnCodePage, 0, istr.data(), iBytes, wstrText.data(), iWide);
  const int iOut = WideCharToMultiByte(uCodePage, 0, wstrText.data(), iWide, nullptr, 0, nullptr, nullptr);
  std::string istrOut(static_cast<std::size_t>(iOut), '\0');
  WideCharToMultiByte(uCodePage, 0, wstrText.data(), iWide, istrOut.data(), iOut, nullptr, nullptr);
  return istrOut;
}

bool isConsole(DWORD ulStandardHandle) {
  DWORD ulMode = 0;
  return GetConsoleMode(GetStdHandle(ulStandardHandle), &ulMode) != 0;
}

}  // namespace

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

void keepStandardOutputBytes() { _setmode(_fileno(stdout), _O_BINARY); }

ConsoleTarget standardOutput() {
  // The console bytes are the tool's own, line ends included; standard
  // error, where the trace may go, gets its lines as a trace file does.
  keepStandardOutputBytes();
  _setmode(_fileno(stderr), _O_BINARY);
  ConsoleTarget target;
  target.fTerminal = standardOutputIsTerminal();
  if (target.fTerminal) {
    const UINT uCodePage = GetConsoleOutputCP();
    if (uCodePage != kOwnCodePage) {
      target.recodeOwnText = [uCodePage](std::string_view istr) { return recode(istr, uCodePage); };
    }
    if (uCodePage == CP_UTF8) {
      target.recodeInputText = inputToUtf8;
    }
  }
  return target;
}

bool typedTextIsUtf8() { return GetACP() == CP_UTF8; }
