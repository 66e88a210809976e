// What standard output is, as far as the console cares: a terminal or not,
// and how the tool's own texts (code page 850) and the bytes from its input
// must be recoded to read well there. Only this piece differs between
// platforms (ConsolePosix.cpp, ConsoleWindows.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Byte strings spelled as the standard library's (ByteString.hpp names them
// so), since windows.h, which the Windows side needs, has a ULONG of its own.

struct ConsoleTarget {
  bool fTerminal = false;
  // Recodes a text of the tool's own; empty when its bytes go as they are.
  std::function<std::string(std::string_view)> recodeOwnText;
  // Recodes bytes from the input (file names, faulty lines); empty when they
  // go as they are. On a terminal their control characters are shown after
  // that (see showControls).
  std::function<std::string(std::string_view)> recodeInputText;
};

// Standard output as this process finds it. Where the C runtime would
// translate line ends, standard output and standard error are switched to
// binary first.
ConsoleTarget standardOutput();
// From now on, standard output writes every byte as it is, as the C
// runtime's text mode on Windows would not. Call it before anything is
// written there.
void keepStandardOutputBytes();
// Whether standard output, or standard error, is a terminal; changes nothing
// about it.
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

// The end of a console line: a line feed, CR LF on Windows.
extern const std::string_view kConsoleLineEnd;

// Bytes of unknown code page for a UTF-8 terminal: well-formed UTF-8 stays as
// it is, every other byte is taken as code page 850.
std::string inputToUtf8(std::string_view istr);

// Input bytes as a terminal gets them: each byte of a control character
// written as \xHH (two upper-case hex digits), so that no escape sequence in
// the input can act on the terminal. Control characters are C0 but tab, DEL,
// and C1 in UTF-8 (C2 80 to C2 9F); bytes 0x80 to 0x9F alone stay, they are
// code page 850 letters. Every other byte stays as it is.
std::string showControls(std::string_view istr);

// Whether what the user types on the command line is UTF-8: the locale's
// character set is (Windows: the process's ANSI code page is UTF-8).
bool typedTextIsUtf8();
