// A binary output file written through one large buffer. A failed write is
// remembered: the file is then bad and takes no further bytes.
#pragma once

#include <memory>

#include "ByteString.hpp"
#include "OutputFile.hpp"

class BinaryOutput {
 public:
  // Creates the file, or empties it when present (in place), or starts its
  // replacement (replace); check isOpen().
  explicit BinaryOutput(const char* pszName, OutputFile::Way eWay = OutputFile::Way::inPlace);
  BinaryOutput(const BinaryOutput&) = delete;
  BinaryOutput& operator=(const BinaryOutput&) = delete;

  bool isOpen() const noexcept { return file.isOpen(); }
  bool bad() const noexcept { return fBad; }
  const OutputFile& target() const noexcept { return file; }

  void put(ByteView istr) {
    if (istr.size() <= kBufferBytes - zUsed) {
      std::copy(istr.begin(), istr.end(), pBuffer.get() + zUsed);
      zUsed += istr.size();
    } else {
      putLarge(istr);
    }
  }
  void put(char ch) { put(ByteView(&ch, 1)); }
  // istr followed by zPad bytes chPad.
  void put(ByteView istr, char chPad, std::size_t zPad) {
    if (zPad <= kMostPad && istr.size() + kMostPad <= kBufferBytes - zUsed) {
      // A short pad is stored whole, in one go, and what is not needed of it
      // is overwritten later.
      char* p = std::copy(istr.begin(), istr.end(), pBuffer.get() + zUsed);
      std::fill_n(p, kMostPad, chPad);
      zUsed += istr.size() + zPad;
    } else {
      put(istr);
      for (std::size_t i = 0; i < zPad; ++i) {
        put(chPad);
      }
    }
  }

  // Writes what is buffered and commits the file; bad() then tells whether
  // every byte reached it. A file not closed is dropped with what it buffers
  // (see OutputFile).
  void close();

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMostPad = 8;

  void putLarge(ByteView istr);
  void drain(ByteView istr);

  OutputFile file;
  std::unique_ptr<char[]> pBuffer;
  std::size_t zUsed = 0;
  bool fBad = false;
  bool fClosed = false;
};
