// Conversion between UTF-8, which terminals type and show, and code page
// 850, in which index files usually hold their text and the tools write
// their own.
#pragma once

#include <optional>

#include "ByteString.hpp"

// The UTF-8 text of code page 850 bytes; every byte has a character.
ByteString utf8FromCp850(ByteView istrCp850);
// Appends the UTF-8 text of one code page 850 byte.
void appendUtf8FromCp850(ByteString& istrUtf8, unsigned char uch);

// A character's Unicode name, "U+00E4".
ByteString unicodeName(char32_t chCode);
// The code page 850 byte of a character, if it has one.
std::optional<unsigned char> cp850ByteOf(char32_t chCode);

// The code page 850 bytes of UTF-8 text. Throws std::invalid_argument, with
// the reason as its message, for text that is not UTF-8 or that holds a
// character code page 850 lacks.
ByteString cp850FromUtf8(ByteView istrUtf8);
