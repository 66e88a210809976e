#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "ByteString.hpp"
#include "ConsoleTarget.hpp"
#include "Cp850.hpp"

const std::string_view kConsoleLineEnd = "\n";

namespace {

// The character set of the user's locale. The tool itself keeps the "C"
// locale, so nothing else changes with it.
bool localeIsUtf8() {
  const char* pszOld = std::setlocale(LC_CTYPE, nullptr);
  const ByteString istrOld = pszOld != nullptr ? pszOld : "C";
  bool fUtf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    fUtf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
  std::setlocale(LC_CTYPE, istrOld.c_str());
  return fUtf8;
}

}  // namespace

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// POSIX streams have no text mode: bytes are written as they are.
void keepStandardOutputBytes() {}

ConsoleTarget standardOutput() {
  ConsoleTarget target;
  target.fTerminal = standardOutputIsTerminal();
  if (target.fTerminal && localeIsUtf8()) {
    target.recodeOwnText = utf8FromCp850;
    target.recodeInputText = inputToUtf8;
  }
  return target;
}

bool typedTextIsUtf8() { return localeIsUtf8(); }
