// A text-mode input file read in large blocks: every carriage return is
// dropped, and so is a byte 0x1A that is the file's very last byte. Lines are
// the runs of bytes between line feeds; a file ending with a line feed, or an
// empty file, has one more, empty, line at its end.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ByteString.hpp"

class TextInput {
 public:
  // Opens the file for reading; check isOpen(). With fKeepReturns the
  // carriage returns stay in the lines, for a caller that tells positions in
  // the file as it stands; dropReturns then gives the text of such a line.
  explicit TextInput(const char* pszName, bool fKeepReturns = false);
  // An open input that holds no bytes.
  TextInput() noexcept;
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  bool isOpen() const noexcept { return pFile != nullptr || fEnded; }

  // The next line, valid until the next call; false at the end of the file
  // or when reading failed, which bad() tells apart.
  bool readLine(ByteView& istrLine);
  bool bad() const noexcept { return fBad; }
  // The system's reason why opening or reading failed.
  ByteString reason() const;
  // The open file, for asking the system what it is; null when there is none.
  std::FILE* stream() const noexcept { return pFile; }
  // Closes the file unread: the input then holds no bytes.
  void dropFile() noexcept;

  // Drops every carriage return from the bytes; returns their new end.
  static char* dropReturns(char* pFirst, char* pLast) noexcept;

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  // Reads another block behind the unread bytes; false when none came.
  bool fill();

  std::FILE* pFile;
  std::unique_ptr<char[]> pBuffer;
  std::size_t zCapacity = 0;
  std::size_t zBegin = 0;  // first byte not yet handed out
  std::size_t zScan = 0;   // bytes before this one hold no line feed
  std::size_t zEnd = 0;    // end of the bytes read
  char chLastRaw = 0;      // the last byte read from the file, as it was
  bool fEnded = false;     // no more bytes in the file
  bool fLastLineDone = false;
  bool fBad = false;
  bool fKeepReturns;
  int iErrno = 0;
};
