// Text as authors' editors and documentation tools save it, in UTF-8 or
// UTF-16, and the code page 850 that KorvelPrepare reads: what a file's first
// bytes tell of its encoding, and the code page 850 bytes of each character,
// with a report on each that has none.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>

#include "ByteString.hpp"

namespace sourceText {

enum class Encoding {
  bytes,    // no mark: code page 850, UTF-8 or a mix, byte by byte
  utf8,     // UTF-8 behind its byte-order mark
  utf16Le,  // UTF-16, little-endian
  utf16Be,  // UTF-16, big-endian
};

struct Detected {
  Encoding eEncoding = Encoding::bytes;
  std::size_t zMarkBytes = 0;  // those of the byte-order mark, 0 without one
};

// Reads the whole file; false, with errno set, when it cannot be opened or
// read.
bool readAll(const char* pszName, ByteString& istrBytes);

// The encoding that a file's first bytes (its first line or more) tell: a
// byte-order mark, or UTF-16 without one, where an ASCII character has a
// zero byte beside it, a byte no code page 850 or UTF-8 text holds.
Detected detect(ByteView istrStart) noexcept;

// "UTF-8", "UTF-16 little-endian", "UTF-16 big-endian".
ByteView nameOf(Encoding eEncoding) noexcept;

// The code page 850 text commonly written for a character that has no byte
// there (typographic quotes and dashes, the ellipsis, spaces of other
// widths), or none.
std::optional<ByteView> equivalentOf(char32_t chCode) noexcept;

// The text in double quotes, or in single ones when it holds a double one.
ByteString quoted(ByteView istrText);

// Where a character stands: file, line and column, counted from 1.
struct TextPlace {
  ByteView istrFile;
  unsigned long long ullLine = 1;
  unsigned long long ullColumn = 1;
};

// Appends the code page 850 text of characters. A character without a byte
// is written as its equivalent, with a warning, or left out, with an error;
// the reports name its place and its U+ number. They are written in blocks:
// a file of a foreign script has one for nearly every character.
class Cp850Text {
 public:
  explicit Cp850Text(std::ostream& ostrReport) : ostrReport(ostrReport) {}

  // False when the character was left out.
  bool put(char32_t chCode, const TextPlace& place, ByteString& istrOut);
  // The characters of UTF-8 text, all at the place given; bytes that are
  // no UTF-8 stay as they are. False when any character was left out.
  bool putUtf8(ByteView istrUtf8, const TextPlace& place, ByteString& istrOut);
  // Reports, as an error, something left out that is no character.
  void leaveOut(const TextPlace& place, ByteView istrWhat);
  // Reports an error that leaves nothing out.
  void error(const TextPlace& place, ByteView istrWhat);
  // Hands the reports not yet written to the stream.
  void flush();

  unsigned long long leftOut() const noexcept { return ullLeftOut; }

 private:
  // Begins a report, "FILE:LINE:COLUMN: SEVERITY: ", in the block.
  ByteString& report(const TextPlace& place, ByteView istrSeverity);
  // Ends it with its line end; a full block is written.
  void endReport();

  std::ostream& ostrReport;
  ByteString istrReports;  // not yet written
  unsigned long long ullLeftOut = 0;
};

}  // namespace sourceText
