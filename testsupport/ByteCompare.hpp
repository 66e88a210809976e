// Bytes made readable for messages, and where two byte strings differ.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

// Line ends, carriage returns, backslashes and bytes outside printable ASCII
// escaped.
inline std::string printable(std::string_view bytes) {
  std::string str;
  for (const char ch : bytes) {
    const auto uch = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      str += "\\n";
    } else if (ch == '\r') {
      str += "\\r";
    } else if (ch == '\\') {
      str += "\\\\";
    } else if (uch < 0x20 || uch >= 0x7F) {
      char aHex[8];
      std::snprintf(aHex, sizeof aHex, "\\x%02X", uch);
      str += aHex;
    } else {
      str += ch;
    }
  }
  return str;
}

// Empty for equal bytes; otherwise the sizes and the first difference with
// some bytes around it (outputs can be megabytes long, so they are never
// shown whole).
inline std::string firstDifference(std::string_view actual, std::string_view expected) {
  if (actual == expected) {
    return "";
  }
  const std::size_t ulCommon = std::min(actual.size(), expected.size());
  const auto ulDiff = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(ulCommon), expected.begin()).first -
      actual.begin());
  const std::size_t ulFrom = ulDiff > 60 ? ulDiff - 60 : 0;
  return "sizes " + std::to_string(actual.size()) + " (actual) and " + std::to_string(expected.size()) +
         " (expected), first difference at byte " + std::to_string(ulDiff) + "\n  actual:   ..." +
         printable(actual.substr(ulFrom, 160)) + "\n  expected: ..." + printable(expected.substr(ulFrom, 160));
}
