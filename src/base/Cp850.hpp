// Conversion between UTF-8, which terminals type and show, and code page
// 850, in which index files usually hold their text and the tools write
// their own.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 text of code page 850 bytes; every byte has a character.
std::string utf8FromCp850(std::string_view istrCp850);
// Appends the UTF-8 text of one code page 850 byte.
void appendUtf8FromCp850(std::string& strUtf8, unsigned char uch);

// The code page 850 bytes of UTF-8 text. Throws std::invalid_argument, with
// the reason as its message, for text that is not UTF-8 or that holds a
// character code page 850 lacks.
std::string cp850FromUtf8(std::string_view istrUtf8);
