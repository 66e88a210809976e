#include "TextInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

TextInput::TextInput(const char* pszName, bool fKeepReturns)
    : pFile(std::fopen(pszName, "rb")), fKeepReturns(fKeepReturns) {
  if (pFile != nullptr) {
    std::setvbuf(pFile, nullptr, _IONBF, 0);
  } else {
    iErrno = errno;
  }
}

TextInput::TextInput() noexcept : pFile(nullptr), fEnded(true), fKeepReturns(false) {}

TextInput::~TextInput() {
  if (pFile != nullptr) {
    std::fclose(pFile);
  }
}

bool TextInput::readLine(ByteView& istrLine) {
  for (;;) {
    const char* pData = pBuffer.get();
    const void* pFeed = ulScan < ulEnd ? std::memchr(pData + ulScan, '\n', ulEnd - ulScan) : nullptr;
    if (pFeed != nullptr) {
      const std::size_t ulFeed = static_cast<std::size_t>(static_cast<const char*>(pFeed) - pData);
      istrLine = ByteView(pData + ulBegin, ulFeed - ulBegin);
      ulBegin = ulScan = ulFeed + 1;
      return true;
    }
    ulScan = ulEnd;
    if (!fEnded && fill()) {
      continue;
    }
    if (fBad || fLastLineDone) {
      return false;
    }
    fLastLineDone = true;
    std::size_t ulLast = ulEnd;
    if (chLastRaw == '\x1A') {
      --ulLast;  // the end-of-file mark of old text files is not text
    }
    istrLine = ByteView(pBuffer.get() + ulBegin, ulLast - ulBegin);
    ulBegin = ulEnd;
    return true;
  }
}

bool TextInput::fill() {
  const std::size_t ulKept = ulEnd - ulBegin;
  if (ulBegin > 0) {
    std::memmove(pBuffer.get(), pBuffer.get() + ulBegin, ulKept);
    ulScan -= ulBegin;
    ulBegin = 0;
    ulEnd = ulKept;
  }
  if (ulCapacity - ulEnd < kBlockBytes) {
    // A line longer than the buffer makes it grow; doubling keeps it linear.
    const std::size_t ulNew = std::max(2 * ulCapacity, ulEnd + kBlockBytes);
    auto pNew = std::make_unique_for_overwrite<char[]>(ulNew);
    std::copy_n(pBuffer.get(), ulEnd, pNew.get());
    pBuffer = std::move(pNew);
    ulCapacity = ulNew;
  }
  char* pFresh = pBuffer.get() + ulEnd;
  const std::size_t ulRead = std::fread(pFresh, 1, ulCapacity - ulEnd, pFile);
  if (ulRead == 0) {
    fEnded = true;
    fBad = std::ferror(pFile) != 0;
    iErrno = errno;
    return false;
  }
  chLastRaw = pFresh[ulRead - 1];
  char* pFreshEnd = pFresh + ulRead;
  if (!fKeepReturns) {
    pFreshEnd = dropReturns(pFresh, pFreshEnd);
  }
  ulEnd += static_cast<std::size_t>(pFreshEnd - pFresh);
  return true;
}

void TextInput::dropFile() noexcept {
  if (pFile != nullptr) {
    std::fclose(pFile);
    pFile = nullptr;
  }
  fEnded = true;
}

std::string TextInput::reason() const { return std::strerror(iErrno); }

char* TextInput::dropReturns(char* pFirst, char* pLast) noexcept {
  // Carriage returns are few, one a line at most: the bytes between them
  // move in runs.
  char* pCr = static_cast<char*>(std::memchr(pFirst, '\r', static_cast<std::size_t>(pLast - pFirst)));
  if (pCr == nullptr) {
    return pLast;
  }
  char* pTo = pCr;
  for (const char* pFrom = pCr + 1; pFrom < pLast;) {
    const void* pNext = std::memchr(pFrom, '\r', static_cast<std::size_t>(pLast - pFrom));
    const char* pRunEnd = pNext != nullptr ? static_cast<const char*>(pNext) : pLast;
    std::memmove(pTo, pFrom, static_cast<std::size_t>(pRunEnd - pFrom));
    pTo += pRunEnd - pFrom;
    pFrom = pRunEnd + 1;
  }
  return pTo;
}
