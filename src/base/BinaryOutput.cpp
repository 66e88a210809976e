/*
 * Empties the buffer into the file when it overflows or is closed; after one failed write, drain()
 * lets no further bytes through.
 */
#include "BinaryOutput.hpp"

#include <algorithm>

BinaryOutput::BinaryOutput(const char* pszName, OutputFile::Way eWay)
    : file(pszName, eWay), pBuffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

void BinaryOutput::putLarge(ByteView istr) {
  drain(ByteView(pBuffer.get(), zUsed));
  zUsed = 0;
  if (istr.size() >= kBufferBytes) {
    drain(istr);
  } else {
    std::copy(istr.begin(), istr.end(), pBuffer.get());
    zUsed = istr.size();
  }
}

void BinaryOutput::drain(ByteView istr) {
  if (fBad || fClosed || !file.write(istr.data(), istr.size())) {
    fBad = true;
  }
}

void BinaryOutput::close() {
  if (fClosed) {
    return;
  }
  drain(ByteView(pBuffer.get(), zUsed));
  zUsed = 0;
  fClosed = true;
  // Once a write has failed, commit() is skipped, so an incomplete file is not committed.
  if (fBad || !file.commit()) {
    fBad = true;
  }
}
