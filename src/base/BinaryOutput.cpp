#include "BinaryOutput.hpp"

#include <algorithm>

BinaryOutput::BinaryOutput(const char* pszName)
    : pFile(std::fopen(pszName, "wb")), pBuffer(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
  if (pFile != nullptr) {
    std::setvbuf(pFile, nullptr, _IONBF, 0);
  }
}

BinaryOutput::~BinaryOutput() {
  if (pFile != nullptr) {
    close();
  }
}

void BinaryOutput::putLarge(ByteView istr) {
  drain(ByteView(pBuffer.get(), ulUsed));
  ulUsed = 0;
  if (istr.size() >= kBufferBytes) {
    drain(istr);
  } else {
    std::copy(istr.begin(), istr.end(), pBuffer.get());
    ulUsed = istr.size();
  }
}

void BinaryOutput::drain(ByteView istr) {
  if (fBad || pFile == nullptr) {
    fBad = true;
    return;
  }
  if (std::fwrite(istr.data(), 1, istr.size(), pFile) != istr.size()) {
    fBad = true;
  }
}

void BinaryOutput::close() {
  if (pFile == nullptr) {
    return;
  }
  drain(ByteView(pBuffer.get(), ulUsed));
  ulUsed = 0;
  if (std::fclose(pFile) != 0) {
    fBad = true;
  }
  pFile = nullptr;
}
