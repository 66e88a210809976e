// What standard output is, as far as the console cares: a terminal or not,
// and how the tool's own texts (code page 850) must be recoded to read well
// there. Only this piece differs between platforms (ConsolePosix.cpp,
// ConsoleWindows.cpp).
#pragma once

#include <functional>

#include "ByteString.hpp"

struct ConsoleTarget {
  bool fTerminal = false;
  // Recodes a text of the tool's own; empty when its bytes go as they are.
  std::function<ByteString(ByteView)> fnOwnText;
};

// Standard output as this process finds it. Where the C runtime would
// translate line ends, it is switched to binary first.
ConsoleTarget standardOutput();

// The end of a console line: a line feed, CR LF on Windows.
extern const ByteView kConsoleLineEnd;

// Code page 850 bytes as UTF-8; ASCII bytes stay as they are.
ByteString cp850ToUtf8(ByteView istr);
